#include "AudioFileDiscovery.h"

#include "AudioFileExtensions.h"
#include "PathIdentity.h"
#include "SharedAudioFormatManager.h"

#include <algorithm>
#include <functional>
#include <set>

namespace sorvel
{

namespace
{
using DiscoveryFileTest = std::function<bool (const juce::File&)>;

bool discoveryIsAppleDouble (const juce::File& file)
{
    return file.getFileName().startsWith ("._");
}

juce::String discoveryExtensionKey (const juce::File& file)
{
    auto extension = file.getFileExtension().toLowerCase();
    return extension.isEmpty() || extension.startsWithChar ('.') ? extension : "." + extension;
}

// The list is built once per walk: asking the format manager per file is slow.
bool discoveryIsCandidate (const juce::File& file, const juce::StringArray& extensions)
{
    if (discoveryIsAppleDouble (file) || ! file.existsAsFile())
        return false;
    const auto key = discoveryExtensionKey (file);
    return key.isNotEmpty() && extensions.contains (key, false);
}

bool discoveryIsReadable (const juce::File& file, const juce::StringArray& extensions)
{
    return discoveryIsCandidate (file, extensions) && createReaderForFile (file) != nullptr;
}

juce::String discoveryKey (const juce::File& file)
{
    const auto canonical = canonicalisePath (file);
    return canonical.isNotEmpty() ? canonical : file.getFullPathName();
}

struct DiscoveryWalk
{
    bool recursive = true;
    DiscoveryFileTest test;
    AudioFileDiscoveryLimits limits;
    std::set<juce::String> visitedFolders;
    std::set<juce::String> seenFiles;
    juce::Array<juce::File> result;
    int entriesSeen = 0;
    juce::String error;

    void collect (const juce::File& folder, int depth)
    {
        if (error.isNotEmpty())
            return;
        if (depth > limits.maxDepth)
        {
            error = "Folder nesting deeper than " + juce::String (limits.maxDepth) + " levels: " + folder.getFullPathName();
            return;
        }
        if (! visitedFolders.insert (discoveryKey (folder)).second)
            return; // a link cycle or a second link to a walked folder

        auto entries = folder.findChildFiles (juce::File::findFilesAndDirectories,
                                              false, "*", juce::File::FollowSymlinks::yes);
        if (entriesSeen + entries.size() > limits.maxEntries)
        {
            error = "More than " + juce::String (limits.maxEntries) + " entries under the input folder";
            return;
        }
        entriesSeen += entries.size();

        std::sort (entries.begin(), entries.end(), [] (const juce::File& a, const juce::File& b)
                   { return a.getFullPathName().compare (b.getFullPathName()) < 0; });

        for (auto& entry : entries)
        {
            if (entry.isDirectory())
            {
                if (recursive)
                    collect (entry, depth + 1);
            }
            else if (test (entry) && seenFiles.insert (discoveryKey (entry)).second)
            {
                result.add (entry);
            }
            if (error.isNotEmpty())
                return;
        }
    }
};

juce::Array<juce::File> discoverWith (const juce::File& path, bool recursive, const DiscoveryFileTest& test,
                                      juce::String* error, AudioFileDiscoveryLimits limits)
{
    if (error != nullptr)
        error->clear();
    if (path.existsAsFile())
        return test (path) ? juce::Array<juce::File> { path } : juce::Array<juce::File>();
    if (! path.isDirectory())
        return {};

    DiscoveryWalk walk;
    walk.recursive = recursive;
    walk.test = test;
    walk.limits = limits;
    walk.collect (path, 0);

    std::sort (walk.result.begin(), walk.result.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compare (b.getFullPathName()) < 0; });
    if (error != nullptr)
        *error = walk.error;
    return walk.result;
}
} // namespace

juce::StringArray getSupportedAudioExtensions()
{
    return buildReadableAudioExtensionList();
}

bool isSupportedExtension (const juce::String& extension)
{
    return isSupportedAudioFileExtension (extension);
}

bool isAudioFile (const juce::File& file)
{
    return discoveryIsReadable (file, getSupportedAudioExtensions());
}

bool isAudioFileCandidate (const juce::File& file)
{
    return discoveryIsCandidate (file, getSupportedAudioExtensions());
}

bool isImportableFile (const juce::File& file)
{
    if (file.getFullPathName().toLowerCase().contains ("sorvelprocessedaudio"))
        return false;
    const auto stem = file.getFileNameWithoutExtension().toLowerCase();
    if (stem.endsWith ("_processed") || stem.contains ("_processed_"))
        return false;
    return isAudioFile (file);
}

juce::Array<juce::File> discoverAudioFiles (const juce::File& path, bool recursive, juce::String* error,
                                            AudioFileDiscoveryLimits limits)
{
    const auto extensions = getSupportedAudioExtensions();
    return discoverWith (path, recursive, [&extensions] (const juce::File& f) { return discoveryIsReadable (f, extensions); },
                         error, limits);
}

juce::Array<juce::File> discoverAudioFileCandidates (const juce::File& path, bool recursive, juce::String* error,
                                                     AudioFileDiscoveryLimits limits)
{
    const auto extensions = getSupportedAudioExtensions();
    return discoverWith (path, recursive, [&extensions] (const juce::File& f) { return discoveryIsCandidate (f, extensions); },
                         error, limits);
}

} // namespace sorvel
