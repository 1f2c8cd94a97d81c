#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

/** The one audio format registry of the process and its locked reader factory.

    Registered formats, in order: WAV (the default), AIFF, FLAC, Ogg Vorbis and
    the MP3 reader. Every part of the program that opens audio files asks here
    instead of building a manager of its own. */
namespace sorvel
{

/** The shared manager, built on first use (thread-safe) and kept until exit. */
juce::AudioFormatManager& getSharedAudioFormatManager();

/** An owned reader for the file, or null when no registered format opens it.
    Reader creation is serialised by one process-wide lock, held only while the
    reader is created. Any thread. */
std::unique_ptr<juce::AudioFormatReader> createReaderForFile (const juce::File& file);

} // namespace sorvel
