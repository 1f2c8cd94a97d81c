#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** Makes folder and every missing folder above it, where other threads or
    processes may be making the same folders at the same moment (batch
    workers writing into one output folder). juce::File::createDirectory
    fails when another creator wins the race between its check and its
    mkdir; here a failed creation of one level counts as success when that
    level is a folder afterwards. Ok when folder is a folder on return;
    otherwise the failure of the first level that could not be made (a file
    in the way, no permission). Any thread; blocking file-system calls. */
juce::Result createDirectoryShared (const juce::File& folder);

} // namespace sorvel
