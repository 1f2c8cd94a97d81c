#pragma once

#include "audio_engine/engine/AudioFile.h"
#include "audio_engine/engine/AudioFileCache.h"

#include <map>
#include <mutex>

namespace audioengine
{

class Engine;

/**
    The engine's audio-file facts and readers. Facts are cached per file and
    re-read when the file's size or modification time changes. Thread-safe.
*/
class AudioFileManager
{
public:
    explicit AudioFileManager (Engine&);
    ~AudioFileManager();

    /** The cached facts of a file (read on first use or after the file changed). */
    AudioFileInfo getInfo (const AudioFile&);

    /** Re-reads the facts of a file. */
    void checkFileForChanges (const AudioFile&);

    /** Forgets the file's facts so that it can be replaced on disk. */
    void releaseFile (const AudioFile&);

    /** The formats used to read files (WAV, AIFF, FLAC, Ogg). */
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }

    Engine& engine;

private:
    juce::AudioFormatManager formatManager;

public:
    /** Buffered readers for playback. */
    AudioFileCache cache { formatManager };

private:
    AudioFileInfo readInfo (const juce::File&);

    std::mutex lock;
    std::map<juce::String, AudioFileInfo> infos;

    JUCE_DECLARE_NON_COPYABLE (AudioFileManager)
};

} // namespace audioengine
