#include "PathIdentity.h"

#include <sorvel_core/platform/Files.h>

namespace sorvel
{

juce::String canonicalisePath (const juce::File& file)
{
    auto path = file.getFullPathName();
    if (path.isEmpty())
        return {};

    // Components that do not exist yet, innermost last.
    juce::StringArray missing;
    auto existing = file;

    while (! existing.exists())
    {
        const auto name = existing.getFileName();
        const auto parent = existing.getParentDirectory();

        if (name.isEmpty() || name == "." || name == ".." || parent == existing)
            return {};

        // A dangling or looping link names no place of its own: appending its
        // name would hide where a write through it lands.
        if (existing.isSymbolicLink())
            return {};

        missing.insert (0, name);
        existing = parent;
    }

    auto canonical = platform::resolveExistingPath (existing.getFullPathName());
    if (canonical.isEmpty())
        return {};

    for (const auto& component : missing)
    {
        if (! canonical.endsWithChar ('/'))
            canonical << '/';
        canonical << component;
    }

    return canonical;
}

bool isSameOrInsideDirectory (const juce::File& file, const juce::File& directory)
{
    if (directory.getFullPathName().isEmpty())
        return false;

    const auto canonicalFile = canonicalisePath (file);
    const auto canonicalFolder = canonicalisePath (directory);

    if (canonicalFile.isEmpty() || canonicalFolder.isEmpty())
        return false;

    if (canonicalFile == canonicalFolder)
        return true;

    const auto prefix = canonicalFolder.endsWithChar ('/') ? canonicalFolder : canonicalFolder + "/";
    return canonicalFile.startsWith (prefix);
}

} // namespace sorvel
