#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/ScratchDirRegistryFile.h>
#include <sorvel_core/platform/Files.h>
#include <thread>

namespace sorvel::tests
{

class ScratchDirRegistryFileTests : public SorvelUnitTest
{
public:
    ScratchDirRegistryFileTests() : SorvelUnitTest ("ScratchDirRegistryFile", "Utils") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("ScratchDirRegistry");
        auto registry = scratch.folder.getChildFile ("scratch-dirs.txt");
        ScratchDirRegistryFile::setRegistryFileForTesting (registry);

        auto makeDir = [&] (const juce::String& name)
        {
            auto folder = scratch.folder.getChildFile (name);
            folder.createDirectory();
            return folder;
        };

        beginTest ("The default registry lies in the application's per-user folder");
        {
            ScratchDirRegistryFile::setRegistryFileForTesting ({});
            auto file = ScratchDirRegistryFile::getRegistryFile();
            expect (file == getAppDataFolder().getChildFile ("scratch-dirs.txt"), file.getFullPathName());
            expect (file.getParentDirectory().isDirectory());
            ScratchDirRegistryFile::setRegistryFileForTesting (registry);
        }

        beginTest ("Counts go up and down per folder; the line goes at 0");
        {
            registry.deleteFile();
            auto folder = makeDir ("render-out");

            expect (ScratchDirRegistryFile::recordDir (folder));
            expect (ScratchDirRegistryFile::recordDir (folder));
            expect (ScratchDirRegistryFile::forgetDir (folder));
            expectEquals (registry.loadFileAsString(), "1\t" + folder.getFullPathName() + "\r\n");
            expect (ScratchDirRegistryFile::readDirs() == juce::Array<juce::File> { folder });

            expect (ScratchDirRegistryFile::forgetDir (folder));
            expectEquals (registry.loadFileAsString(), juce::String());
            expect (ScratchDirRegistryFile::readDirs().isEmpty());

            expect (! ScratchDirRegistryFile::recordDir (juce::File()), "an empty path is refused");
            registry.deleteFile();
            expect (ScratchDirRegistryFile::forgetDir (folder), "forgetting without a registry is fine");
            expect (! registry.exists(), "and writes nothing");
        }

        beginTest ("Malformed lines disappear on the next rewrite; repeated paths merge");
        {
            auto a = makeDir ("a"), b = makeDir ("b"), c = makeDir ("c");
            registry.replaceWithText ("0\t" + c.getFullPathName() + "\n"
                                      "-3\t" + c.getFullPathName() + "\r\n"
                                      "abc\t" + c.getFullPathName() + "\n"
                                      "no tab here\n"
                                      "\t" + c.getFullPathName() + "\n"
                                      "   \n"
                                      "2\t" + b.getFullPathName() + "\n"
                                      "  3\t" + b.getFullPathName() + "  \n");
            expect (ScratchDirRegistryFile::recordDir (a));
            expectEquals (registry.loadFileAsString(),
                          "1\t" + a.getFullPathName() + "\r\n5\t" + b.getFullPathName() + "\r\n");
        }

        beginTest ("Prune keeps folders with a render lock file and drops the rest");
        {
            registry.deleteFile();
            auto withPart = makeDir ("with-part"), withRtmp = makeDir ("with-rtmp");
            auto empty = makeDir ("no-locks"), deleted = makeDir ("deleted"), nested = makeDir ("nested");
            withPart.getChildFile ("song.wav.part-0123abcd.lock").create();
            withRtmp.getChildFile ("song.rtmp-0123456789abcdef0123456789abcdef.wav.lock").create();
            empty.getChildFile ("song.wav").create();
            nested.getChildFile ("sub").createDirectory();
            nested.getChildFile ("sub/song.wav.part-0123abcd.lock").create();

            for (auto& f : { withPart, withRtmp, empty, deleted, nested })
                ScratchDirRegistryFile::recordDir (f);

            deleted.deleteRecursively();
            expect (ScratchDirRegistryFile::prune());

            auto dirs = ScratchDirRegistryFile::readDirs();
            expect (dirs == juce::Array<juce::File> { withPart, withRtmp }, juce::String (dirs.size()));

            auto contentBefore = registry.loadFileAsString();
            registry.setLastModificationTime (juce::Time (2001, 0, 1, 0, 0));
            expect (ScratchDirRegistryFile::prune());
            expect (registry.getLastModificationTime() == juce::Time (2001, 0, 1, 0, 0), "nothing dropped: the file is untouched");
            expectEquals (registry.loadFileAsString(), contentBefore);
        }

        beginTest ("Concurrent writers never lose an update");
        {
            registry.deleteFile();
            juce::Array<juce::File> folders;
            for (int i = 0; i < 4; ++i)
                folders.add (makeDir ("hammer" + juce::String (i)));

            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back ([&, t]
                {
                    for (int i = 0; i < 25; ++i)
                    {
                        ScratchDirRegistryFile::recordDir (folders[t % 4]);
                        if (i % 5 == 4)
                            ScratchDirRegistryFile::forgetDir (folders[t % 4]);
                    }
                });

            for (auto& t : threads)
                t.join();

            juce::StringArray lines;
            lines.addLines (registry.loadFileAsString().trim());
            expectEquals (lines.size(), 4);

            for (auto& line : lines)
                expectEquals (line.upToFirstOccurrenceOf ("\t", false, false).getIntValue(), 40, line);
        }

        beginTest ("A lock held by another process makes recordDir give up and leave the registry alone");
        {
            registry.replaceWithText ("1\t/kept\r\n");
            auto lockFile = juce::File (registry.getFullPathName() + ".lock");
            juce::ChildProcess holder;
            juce::StringArray command { "/bin/sh", "-c", "exec 9>>\"$1\" && flock --exclusive 9 && exec sleep 60",
                                        "sh", lockFile.getFullPathName() };

            if (! holder.start (command, 0) || ! waitUntilHeld (lockFile))
            {
                markSkipped ("cross-process lock", "could not start a child process holding the lock");
            }
            else
            {
                expect (! ScratchDirRegistryFile::recordDir (makeDir ("blocked")));
                expectEquals (registry.loadFileAsString(), juce::String ("1\t/kept\r\n"));
                holder.kill();
                holder.waitForProcessToFinish (10000);
                expect (ScratchDirRegistryFile::recordDir (makeDir ("blocked")), "works again once the holder is gone");
            }
        }

        ScratchDirRegistryFile::setRegistryFileForTesting ({});
    }

private:
    static bool waitUntilHeld (const juce::File& file)
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (platform::OsAdvisoryLock().probe (file) == platform::LockProbe::Held)
                return true;
            juce::Thread::sleep (10);
        }
        return false;
    }
};

static ScratchDirRegistryFileTests scratchDirRegistryFileTests;

} // namespace sorvel::tests
