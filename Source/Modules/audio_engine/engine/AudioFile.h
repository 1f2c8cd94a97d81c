#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace audioengine
{

class Engine;

/** Facts about an audio file, read once by the engine's AudioFileManager and cached. */
struct AudioFileInfo
{
    bool wasParsedOk = false;
    double sampleRate = 0.0;
    int64_t lengthInSamples = 0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool isFloatingPoint = false;
    juce::String formatName;
    int64_t fileSize = 0;
    juce::Time modificationTime;

    /** Length in seconds (0 without a sample rate). */
    double getLengthInSeconds() const noexcept { return sampleRate > 0.0 ? (double) lengthInSamples / sampleRate : 0.0; }
};

/**
    A value handle on one audio file of an engine. Cheap to make and copy on
    any thread; the facts come from the engine's cache.
*/
class AudioFile
{
public:
    /** An empty handle: no file, not valid. */
    AudioFile() = default;
    AudioFile (Engine&, const juce::File&);

    const juce::File& getFile() const noexcept { return file; }
    Engine* getEngine() const noexcept         { return engine; }
    bool isNull() const noexcept               { return engine == nullptr || file == juce::File(); }

    /** The file exists and a reader opens with a sample rate above 0. */
    bool isValid() const;

    AudioFileInfo getInfo() const;
    double getSampleRate() const;
    double getLength() const;
    int64_t getLengthInSamples() const;
    int getNumChannels() const;
    int getBitsPerSample() const;
    bool isFloatingPoint() const;

    /** Identity of the file's path, size and modification time. */
    int64_t getHash() const;

    bool operator== (const AudioFile& other) const noexcept { return engine == other.engine && file == other.file; }
    bool operator!= (const AudioFile& other) const noexcept { return ! operator== (other); }

private:
    Engine* engine = nullptr;
    juce::File file;
};

} // namespace audioengine
