#include "SharedDirectoryCreation.h"

namespace sorvel
{

juce::Result createDirectoryShared (const juce::File& folder)
{
    if (folder.isDirectory())
        return juce::Result::ok();

    const auto parent = folder.getParentDirectory();
    if (folder == juce::File() || parent == folder)
        return juce::Result::fail ("Cannot create the folder " + folder.getFullPathName());

    // Level by level from the top: each level's lost race is judged on its own.
    if (auto made = createDirectoryShared (parent); made.failed())
        return made;

    // The parent is a folder now, so this is one mkdir of the last level.
    const auto made = folder.createDirectory();
    if (made.wasOk() || folder.isDirectory())
        return juce::Result::ok();
    return made;
}

} // namespace sorvel
