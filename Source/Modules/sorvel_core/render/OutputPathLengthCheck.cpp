#include "OutputPathLengthCheck.h"

#include <sorvel_core/utils/PathIdentity.h>

#include <utility>
#include <vector>

namespace sorvel
{

namespace
{
    using OutputPathLengthEntry = std::pair<const char*, juce::File>;

    juce::File outputPathLengthSibling (const juce::File& file, const juce::String& name)
    {
        return file.getSiblingFile (name);
    }

    /** The names the atomic writer and the streaming render derive from one target. */
    void addOutputPathWriterNames (std::vector<OutputPathLengthEntry>& list, const juce::File& target)
    {
        const auto staging = target.getFileName() + ".part-00000000";
        const auto scratch = target.getFileNameWithoutExtension() + ".rtmp-00000000-0000-0000-0000-000000000000.wav";
        list.emplace_back ("atomic staging file", outputPathLengthSibling (target, staging));
        list.emplace_back ("atomic staging lock", outputPathLengthSibling (target, staging + ".lock"));
        list.emplace_back ("atomic replacement backup", outputPathLengthSibling (target, staging + ".bak"));
        list.emplace_back ("streaming staging file", outputPathLengthSibling (target, scratch));
        list.emplace_back ("streaming staging lock", outputPathLengthSibling (target, scratch + ".lock"));
    }

    bool checkOneOutputPathLength (const char* label, const juce::File& file, juce::String& error)
    {
        const auto path = file.getFullPathName();
        const auto total = OutputPathLimits::measure (path);
        if (total > OutputPathLimits::maxPathBytes)
        {
            error = "Resolved " + juce::String (label) + " path exceeds the platform limit (" + juce::String (total)
                    + " > " + juce::String (OutputPathLimits::maxPathBytes) + " bytes): " + path;
            return false;
        }

        for (auto& name : juce::StringArray::fromTokens (path, "/", {}))
        {
            const auto length = OutputPathLimits::measure (name);
            if (length > OutputPathLimits::maxComponentBytes)
            {
                error = "Resolved " + juce::String (label) + " path component exceeds the platform limit (" + juce::String (length)
                        + " > " + juce::String (OutputPathLimits::maxComponentBytes) + " bytes): " + name;
                return false;
            }
        }
        return true;
    }
} // namespace

bool checkOutputPathLengths (const juce::File& destination, bool inPlace, juce::String& error)
{
    std::vector<OutputPathLengthEntry> list;
    list.emplace_back ("final output", destination);
    list.emplace_back ("metadata sidecar", destination.withFileExtension (".metadata.json"));
    list.emplace_back ("sidecar atomic staging temporary", outputPathLengthSibling (destination, ".bsc-000000000000.tmp"));
    addOutputPathWriterNames (list, destination);

    if (inPlace)
    {
        const auto stem = destination.getFileNameWithoutExtension();
        const auto extension = destination.getFileExtension();
        const auto renderTemp = outputPathLengthSibling (destination, stem + "_render_tmp_0000000000000000" + extension);
        list.emplace_back ("in-place render temporary", renderTemp);
        list.emplace_back ("in-place backup", outputPathLengthSibling (destination, stem + "_backup_0000000000000000" + extension));
        list.emplace_back ("in-place metadata sidecar", renderTemp.withFileExtension (".metadata.json"));
        addOutputPathWriterNames (list, renderTemp);
    }

    for (auto& [label, file] : list)
        if (! checkOneOutputPathLength (label, file, error))
            return false;
    return true;
}

bool canonicalizeOutputPath (const juce::File& path, bool inPlace, juce::String& error)
{
    const auto canonical = canonicalisePath (path);
    if (canonical.isEmpty())
    {
        error = "Unable to canonicalize resolved output path safely: " + path.getFullPathName();
        return false;
    }
    return checkOutputPathLengths (juce::File (canonical), inPlace, error);
}

} // namespace sorvel
