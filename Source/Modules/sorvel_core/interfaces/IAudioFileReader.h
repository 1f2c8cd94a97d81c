#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>
#include <optional>

namespace sorvel
{

/** What probing an audio file tells; all zero when unknown. */
struct AudioFileInfo
{
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 totalSamples = 0;
    int bitDepth = 0;
};

enum class AudioReadStatus : std::uint8_t
{
    Ok                = 0,
    FileNotFound      = 1,
    UnsupportedFormat = 2,
    ReadError         = 3
};

/** Reading audio files, seen from the core. */
class IAudioFileReader
{
public:
    virtual ~IAudioFileReader() = default;

    virtual std::optional<AudioFileInfo> probe (const juce::String& path) = 0;

    /** Reads the whole file into the buffer (resized to fit) and fills info. */
    virtual AudioReadStatus readToBuffer (const juce::String& path, juce::AudioBuffer<float>& buffer, AudioFileInfo& info) = 0;
};

/** The reader of a component without one: no file is ever found. */
class NullAudioFileReader final : public IAudioFileReader
{
public:
    static NullAudioFileReader& shared()
    {
        static NullAudioFileReader instance;
        return instance;
    }

    std::optional<AudioFileInfo> probe (const juce::String&) override { return std::nullopt; }

    /** FileNotFound; a buffer holding anything is emptied first, so no
        caller mistakes stale samples for the file's. */
    AudioReadStatus readToBuffer (const juce::String&, juce::AudioBuffer<float>& buffer, AudioFileInfo&) override
    {
        if (buffer.getNumChannels() > 0 || buffer.getNumSamples() > 0)
            buffer.setSize (0, 0);

        return AudioReadStatus::FileNotFound;
    }
};

} // namespace sorvel
