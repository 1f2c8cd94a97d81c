#pragma once

#include "RiffChunkWalker.h"

namespace sorvel::library
{

/** A RIFF/WAVE file seen as its first "fmt ", "bext" and "data" chunks only,
    in that order, for the framework's WAV reader. That reader parses every
    iXML and axml chunk of a file with a recursive XML parser and no limit, and
    sizes a buffer from each chunk's size field: shown only these chunks it
    learns the audio format and the broadcast-wave texts and nothing else.

    Returns null when the walk is not of a WAVE file or found no fmt or no data
    chunk among the chunks it kept. A bext chunk larger than 4 MiB is left out.
    The stream reads the file on demand; a data chunk the file cuts short reads
    short, as the file itself would. */
std::unique_ptr<juce::InputStream> createWavCoreStream (const juce::File& file, const RiffLayout& layout);

} // namespace sorvel::library
