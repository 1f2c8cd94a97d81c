#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace sorvel::library
{

/** Mono samples handed to a tagger (48000 Hz after the tagging job decoded them). */
struct AudioTaggerInput
{
    const float* samples = nullptr;
    juce::int32 numSamples = 0;
    double sampleRate = 48000.0;
};

/** What a tagger says about one excerpt. */
struct AudioTagResult
{
    juce::StringArray keywords;     ///< best first; UCS CatIDs drive the description and the name
    std::vector<float> scores;      ///< scores[i] belongs to keywords[i]; may be shorter
    std::vector<float> embedding;   ///< empty when the tagger makes none
    juce::StringArray descriptors;  ///< sonic words appended to the automatic description
};

/** An audio tagger the library's tagging worker runs on a pool thread. */
class IAudioTagger
{
public:
    virtual ~IAudioTagger() = default;

    /** Tags one excerpt. Called on the tagging job's thread; must not keep the samples. */
    virtual AudioTagResult tag (const AudioTaggerInput& input) = 0;

    /** The version of the model behind the tagger, stored with every row;
        a change makes every tagged file stale. */
    virtual juce::int32 modelVersion() const = 0;
};

} // namespace sorvel::library
