#pragma once

#include "AudioTagger.h"

namespace sorvel::library
{

/** The rule-based tagger that needs no model files: a level word from the RMS
    ("quiet", "moderate", "loud") and a texture word from the zero-crossing
    rate ("tonal", "harmonic", "noisy"), or only "silent". Scores are clamped
    to 0..1. Samples that are not finite count as 0, so no score is ever NaN.
    Stateless; any thread. */
class StubAudioTagger : public IAudioTagger
{
public:
    /** Never fails, for any input (a null pointer or no samples is "silent"). */
    AudioTagResult tag (const AudioTaggerInput& input) override;

    /** 0; subclasses may report another version and keep the rules. */
    juce::int32 modelVersion() const override { return 0; }
};

} // namespace sorvel::library
