#pragma once

#include <juce_core/juce_core.h>

/** Which files a batch takes in from a path: readable audio files, batch
    candidates (a supported extension is enough, so an unreadable file still
    reaches the batch and is reported as failed), and importable files. */
namespace sorvel
{

/** Bounds of one folder walk. A walk that meets either stops, keeps what it
    found so far and reports why through the error text. */
struct AudioFileDiscoveryLimits
{
    int maxDepth = 128;          ///< folder levels below the top folder that are walked
    int maxEntries = 1000000;    ///< folder entries (files and folders) looked at in total
};

/** The readable extensions (as buildReadableAudioExtensionList). */
juce::StringArray getSupportedAudioExtensions();

/** True when the extension (with or without its dot, any case) is readable. */
bool isSupportedExtension (const juce::String& extension);

/** An existing file with a readable extension that a reader really opens;
    never an AppleDouble sidecar (name beginning "._"). */
bool isAudioFile (const juce::File& file);

/** An existing file with a readable extension, readable or not; never an
    AppleDouble sidecar. */
bool isAudioFileCandidate (const juce::File& file);

/** An audio file that is not one of this program's processed outputs. */
bool isImportableFile (const juce::File& file);

/** The audio files at a path: empty when it does not exist, the path itself
    when it is such a file, else a walk of the folder (links followed, each
    folder walked once, each file listed once under the link met first).
    Sorted by full path, case-sensitive. When error is given it receives the
    reason a walk stopped early (empty otherwise). */
juce::Array<juce::File> discoverAudioFiles (const juce::File& path, bool recursive = true,
                                            juce::String* error = nullptr,
                                            AudioFileDiscoveryLimits limits = {});

/** The same with isAudioFileCandidate as the test: what a batch processes. */
juce::Array<juce::File> discoverAudioFileCandidates (const juce::File& path, bool recursive = true,
                                                     juce::String* error = nullptr,
                                                     AudioFileDiscoveryLimits limits = {});

} // namespace sorvel
