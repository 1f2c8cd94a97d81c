#include "audio_engine/engine/AudioFile.h"
#include "audio_engine/engine/Engine.h"

namespace audioengine
{

AudioFile::AudioFile (Engine& e, const juce::File& f) : engine (&e), file (f) {}

AudioFileInfo AudioFile::getInfo() const
{
    if (isNull())
        return {};

    return engine->getAudioFileManager().getInfo (*this);
}

bool AudioFile::isValid() const
{
    const auto info = getInfo();
    return info.wasParsedOk && info.sampleRate > 0.0;
}

double AudioFile::getSampleRate() const      { return getInfo().sampleRate; }
double AudioFile::getLength() const          { return getInfo().getLengthInSeconds(); }
int64_t AudioFile::getLengthInSamples() const { return getInfo().lengthInSamples; }
int AudioFile::getNumChannels() const        { return getInfo().numChannels; }
int AudioFile::getBitsPerSample() const      { return getInfo().bitsPerSample; }
bool AudioFile::isFloatingPoint() const      { return getInfo().isFloatingPoint; }

int64_t AudioFile::getHash() const
{
    const auto text = file.getFullPathName() + "|" + juce::String (file.getSize())
                        + "|" + juce::String (file.getLastModificationTime().toMilliseconds());
    return (int64_t) text.hashCode64();
}

} // namespace audioengine
