#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <memory>

/** The one audio format registry of the process, its locked reader factory
    and the rules that say which output extensions can be written.

    Registered formats, in order: WAV (the default), AIFF, FLAC, Ogg Vorbis,
    the MP3 writer that runs the "lame" encoder (only when one is found, see
    platform::findLameExecutable; looked up once, when the manager is built)
    and the MP3 reader. Every part of the program that opens or writes audio
    files asks here instead of building a manager of its own. */
namespace sorvel
{

/** The shared manager, built on first use (thread-safe) and kept until exit. */
juce::AudioFormatManager& getSharedAudioFormatManager();

/** The encoder path from the application's settings, used when the manager
    is built (later calls change nothing). Empty: none configured. */
void setConfiguredLamePath (const juce::String& path);

/** An owned reader for the file, or null when no registered format opens it.
    Reader creation is serialised by one process-wide lock, held only while the
    reader is created. Any thread. */
std::unique_ptr<juce::AudioFormatReader> createReaderForFile (const juce::File& file);

/** An owned reader for the stream (taken over), or null; a stream that no
    format accepts is deleted. Serialised like createReaderForFile. */
std::unique_ptr<juce::AudioFormatReader> createReaderForStream (std::unique_ptr<juce::InputStream> stream);

/** Every reader made by the two functions above increments the counter (null:
    none). Used by tests that count reader creations. */
void setReaderCreationCounter (std::atomic<int>* counter);

/** The registered format for the extension (leading dot optional) when it can
    write (offers sample rates and bit depths for writing), else null. */
juce::AudioFormat* findAudioFormatForFile (const juce::String& extension);

/** Of "wav", "aiff", "flac", "ogg", "mp3", those with a writing format, in that order. */
juce::StringArray getWriterCapableExtensions();

/** Whether the normalised extension (blanks and leading dots removed, lower
    case) is among getWriterCapableExtensions. */
bool isWriterCapableExtension (const juce::String& extension);

/** Whether the normalised extension is "mp3", "ogg", "aac" or "m4a". */
bool isLossyExtension (const juce::String& extension);

/** The writing format for the extension; for a lossless or unknown request
    without one, FLAC, then WAV, then AIFF; null for a lossy request without
    one (a lossy output is never silently written lossless). */
juce::AudioFormat* resolveWriterFormatWithLosslessFallback (const juce::String& extension);

/** The extension as the rules above compare it: blanks and leading dots removed, lower case. */
juce::String normaliseAudioExtension (const juce::String& extension);

} // namespace sorvel
