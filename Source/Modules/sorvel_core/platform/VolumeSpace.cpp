#include "VolumeSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace sorvel::platform
{

namespace
{
    /** The path itself or its nearest existing parent: an output file and
        its folder may not exist yet, the volume they will land on does. */
    juce::File volumeSpaceExistingAncestor (const juce::File& path)
    {
        auto candidate = path;
        while (! candidate.exists())
        {
            const auto parent = candidate.getParentDirectory();
            if (parent == candidate)
                break;
            candidate = parent;
        }
        return candidate;
    }

    bool volumeSpaceDevice (const juce::File& path, dev_t& device)
    {
        struct stat info {};
        if (::stat (path.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        device = info.st_dev;
        return true;
    }
} // namespace

juce::int64 freeBytesOnVolume (const juce::File& path)
{
    struct statvfs info {};
    if (::statvfs (volumeSpaceExistingAncestor (path).getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return (juce::int64) info.f_bavail * (juce::int64) info.f_frsize;
}

juce::String volumeIdOf (const juce::File& path)
{
    dev_t device {};
    if (! volumeSpaceDevice (volumeSpaceExistingAncestor (path), device))
        return {};
    return juce::String ((juce::uint64) device);
}

juce::String mountPathOf (const juce::File& path)
{
    auto current = volumeSpaceExistingAncestor (path);
    dev_t device {};
    if (! volumeSpaceDevice (current, device))
        return path.getFullPathName();

    for (;;)
    {
        const auto parent = current.getParentDirectory();
        dev_t parentDevice {};
        if (parent == current || ! volumeSpaceDevice (parent, parentDevice) || parentDevice != device)
            return current.getFullPathName();
        current = parent;
    }
}

} // namespace sorvel::platform
