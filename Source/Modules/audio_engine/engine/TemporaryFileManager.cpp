#include "audio_engine/engine/TemporaryFileManager.h"
#include "audio_engine/engine/Engine.h"

namespace audioengine
{

TemporaryFileManager::TemporaryFileManager (Engine& engine)
    : folder (engine.getPropertyStorage().getAppCacheFolder().getChildFile ("Temporary"))
{
    folder.createDirectory();
}

juce::File TemporaryFileManager::getTempDirectory() const
{
    if (! folder.isDirectory())
        folder.createDirectory();

    return folder;
}

} // namespace audioengine
