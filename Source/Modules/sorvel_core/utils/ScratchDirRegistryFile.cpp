#include "ScratchDirRegistryFile.h"
#include "AppDataFolders.h"
#include "SorvelLogging.h"
#include <sorvel_core/platform/Files.h>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

namespace sorvel
{

namespace
{
    constexpr const char* logComponent = "ScratchDirRegistryFile";

    using RegistryMap = std::map<juce::String, int>; // ordered by plain character comparison

    std::mutex& registryMutex()
    {
        static std::mutex m;
        return m;
    }

    std::mutex& pathMutex()
    {
        static std::mutex m;
        return m;
    }

    juce::File& registryOverride()
    {
        static juce::File file;
        return file;
    }

    juce::File lockFileFor (const juce::File& registry)
    {
        return juce::File (registry.getFullPathName() + ".lock");
    }

    /** One attempt, then 50 after yielding, then 250 after 10 ms each. */
    bool acquireWithRetries (platform::OsAdvisoryLock& lock, const juce::File& lockFile)
    {
        if (lock.acquire (lockFile))
            return true;

        for (int i = 0; i < 50; ++i)
        {
            std::this_thread::yield();

            if (lock.acquire (lockFile))
                return true;
        }

        for (int i = 0; i < 250; ++i)
        {
            juce::Thread::sleep (10);

            if (lock.acquire (lockFile))
                return true;
        }

        return false;
    }

    RegistryMap readRegistry (const juce::File& registry)
    {
        RegistryMap entries;

        if (! registry.existsAsFile())
            return entries;

        juce::StringArray lines;
        lines.addTokens (registry.loadFileAsString(), "\r\n", {});

        for (auto& raw : lines)
        {
            auto line = raw.trim();
            const int tab = line.indexOfChar ('\t');

            if (line.isEmpty() || tab <= 0)
                continue;

            const int count = line.substring (0, tab).getIntValue();
            auto path = line.substring (tab + 1);

            if (count > 0 && path.isNotEmpty())
                entries[path] += count;
        }

        return entries;
    }

    bool writeRegistry (const juce::File& registry, const RegistryMap& entries)
    {
        juce::String text;

        for (auto& [path, count] : entries)
            if (count > 0)
                text << count << "\t" << path << "\r\n";

        juce::TemporaryFile temp (registry);

        if (! temp.getFile().replaceWithText (text, false, false, nullptr))
            return false;

        return temp.overwriteTargetFileWithTemporary();
    }
}

juce::File ScratchDirRegistryFile::getRegistryFile()
{
    juce::File file;

    {
        std::lock_guard<std::mutex> lock (pathMutex());
        file = registryOverride();
    }

    if (file == juce::File())
        file = getAppDataFolder().getChildFile ("scratch-dirs.txt");

    file.getParentDirectory().createDirectory();
    return file;
}

void ScratchDirRegistryFile::setRegistryFileForTesting (const juce::File& file)
{
    std::lock_guard<std::mutex> lock (pathMutex());
    registryOverride() = file;
}

namespace
{
    /** Runs one read-modify-write of the registry under the in-process mutex
        and the cross-process lock; the update returns the entries to write,
        or nothing to leave the file as it is. */
    bool updateRegistry (const juce::String& abortedWarning, const juce::String& writeFailedWarning,
                         const std::function<std::optional<RegistryMap> (const juce::File&)>& update)
    {
        std::lock_guard<std::mutex> inProcess (registryMutex());
        const auto registry = ScratchDirRegistryFile::getRegistryFile();
        platform::OsAdvisoryLock crossProcess;

        if (! acquireWithRetries (crossProcess, lockFileFor (registry)))
        {
            logLine (LogLevelWarn, logComponent, abortedWarning);
            return false;
        }

        auto entries = update (registry);

        if (entries.has_value() && ! writeRegistry (registry, *entries))
        {
            logLine (LogLevelWarn, logComponent, writeFailedWarning);
            return false;
        }

        return true;
    }
}

bool ScratchDirRegistryFile::recordDir (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (path.isEmpty())
        return false;

    return updateRegistry ("recordDir aborted (could not acquire cross-process lock) for '" + path
                               + "'; registry not updated (crash-discovery hint only).",
                           "recordDir: atomic rewrite of the registry failed for '" + path
                               + "'; entry not persisted (crash-discovery hint only).",
                           [&] (const juce::File& registry) -> std::optional<RegistryMap>
                           {
                               auto entries = readRegistry (registry);
                               entries[path] += 1;
                               return entries;
                           });
}

bool ScratchDirRegistryFile::forgetDir (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (path.isEmpty())
        return false;

    return updateRegistry ("forgetDir aborted (could not acquire cross-process lock) for '" + path
                               + "'; registry not updated (crash-discovery hint only).",
                           "forgetDir: atomic rewrite of the registry failed for '" + path
                               + "'; decrement not persisted (crash-discovery hint only).",
                           [&] (const juce::File& registry) -> std::optional<RegistryMap>
                           {
                               if (! registry.existsAsFile())
                                   return std::nullopt;

                               auto entries = readRegistry (registry);
                               auto entry = entries.find (path);

                               if (entry != entries.end() && --(entry->second) <= 0)
                                   entries.erase (entry);

                               return entries;
                           });
}

bool ScratchDirRegistryFile::holdsRenderLockFile (const juce::File& folder)
{
    for (auto* pattern : { "*.rtmp-*.wav.lock", "*.part-*.lock" })
    {
        juce::RangedDirectoryIterator it (folder, false, pattern, juce::File::findFiles);

        if (it != juce::RangedDirectoryIterator())
            return true;
    }

    return false;
}

bool ScratchDirRegistryFile::prune()
{
    return updateRegistry ("prune aborted (could not acquire cross-process lock); registry not pruned.",
                           "prune: atomic rewrite of the registry failed; dead entries not dropped.",
                           [] (const juce::File& registry) -> std::optional<RegistryMap>
                           {
                               if (! registry.existsAsFile())
                                   return std::nullopt;

                               const auto entries = readRegistry (registry);
                               RegistryMap kept;

                               for (auto& [path, count] : entries)
                               {
                                   juce::File folder (juce::File::isAbsolutePath (path) ? path : juce::String());

                                   if (folder != juce::File() && folder.isDirectory() && holdsRenderLockFile (folder))
                                       kept[path] = count;
                               }

                               // Untouched when nothing was dropped.
                               if (kept.size() == entries.size())
                                   return std::nullopt;

                               return kept;
                           });
}

juce::Array<juce::File> ScratchDirRegistryFile::readDirs()
{
    std::lock_guard<std::mutex> inProcess (registryMutex());
    const auto registry = getRegistryFile();

    // One attempt only: the registry is replaced atomically, so reading
    // without the lock sees either the old or the new content.
    platform::OsAdvisoryLock crossProcess;
    crossProcess.acquire (lockFileFor (registry));

    juce::Array<juce::File> folders;

    for (auto& [path, count] : readRegistry (registry))
        if (count > 0 && juce::File::isAbsolutePath (path))
            folders.add (juce::File (path));

    return folders;
}

} // namespace sorvel
