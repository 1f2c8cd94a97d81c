#pragma once

#include <sorvel_core/Models/SorvelNodes/output/RenderSettings.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace sorvel
{

/** The writer a render of one output uses: its format, depth and quality index. */
struct WriterFormatChoice
{
    juce::AudioFormat* format = nullptr;   ///< not owned; null when no writer exists for the format
    juce::String formatName { "WAV" };     ///< upper case
    int bitDepth = 24;
    int qualityOptionIndex = 0;
};

/** Picks the writer for the settings' file format at bitDepth. Lossy formats
    write 16 bits and carry their quality as an option index: Ogg Vorbis
    quality × 10, MP3 the index of its constant bit rate (with an explicit
    bit rate) or (1 - quality) × 9. The format comes from the shared format
    manager's writer-capable formats; null when this build cannot write it.
    Pure apart from the format lookup. */
WriterFormatChoice chooseWriterFormat (const SorvelNodes::RenderSettings& settings, int bitDepth);

/** The lower-case extension name of a file format number ("wav" for numbers outside the table). */
juce::String writerFormatExtensionName (SorvelNodes::RenderSettings::FileFormat format);

} // namespace sorvel
