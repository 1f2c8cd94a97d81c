#include "TestHelpers/LogLineCapture.h"
#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "PluginManagerTestFixture.h"
#include <sorvel_core/cli/CommandLinePaths.h>
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_engine_bridge/Models/PluginManager/SorvelPluginScanner.h>
#include <sorvel_engine_bridge/Models/PluginManager/Superprocess.h>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace sorvel::tests
{

namespace
{
    /** A format that records what it is asked and never finds anything. */
    class ScannerTestRecordingFormat : public juce::AudioPluginFormat
    {
    public:
        explicit ScannerTestRecordingFormat (juce::String formatName, bool acceptsPaths = true)
            : name (std::move (formatName)), acceptPaths (acceptsPaths) {}

        std::atomic<int> findCalls { 0 }, pathProbes { 0 };

        juce::String getName() const override { return name; }
        void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override { ++findCalls; }
        bool fileMightContainThisPluginType (const juce::String&) override { ++pathProbes; return acceptPaths; }
        juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
        bool pluginNeedsRescanning (const juce::PluginDescription&) override { return true; }
        bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
        bool canScanForPlugins() const override { return true; }
        bool isTrivialToScan() const override { return true; }
        juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
        juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
        bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    private:
        void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
        {
            callback (nullptr, "ScannerTestRecordingFormat does not create plugin instances");
        }

        const juce::String name;
        const bool acceptPaths;
    };

    struct ScannerTestEvents : public SorvelPluginScanner::Listener
    {
        std::atomic<int> started { 0 }, completed { 0 }, cancelled { 0 };
        juce::StringArray failures;

        void scanStarted() override   { ++started; }
        void scanCompleted() override { ++completed; }
        void scanCancelled() override { ++cancelled; }
        void scanFailed (const juce::String& file, const juce::String& reason) override { failures.add (file + "|" + reason); }
    };

    /** The arguments of a process joined by blanks (they are zero-separated). */
    juce::String scannerTestCommandLine (int pid)
    {
        juce::MemoryBlock bytes;
        juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsData (bytes);
        auto* data = static_cast<char*> (bytes.getData());
        for (size_t i = 0; i < bytes.getSize(); ++i)
            if (data[i] == 0)
                data[i] = ' ';
        return juce::String::fromUTF8 (data, (int) bytes.getSize());
    }

    /** Pids of this process's children that are scanner children or zombies. */
    juce::Array<int> scannerTestLeftChildren()
    {
        juce::Array<int> left;
        const auto self = (int) ::getpid();

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = entry.getFile().getFileName().getIntValue();
            if (pid <= 0)
                continue;

            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
            if (fields.size() < 2 || fields[1].getIntValue() != self)
                continue;

            if (fields[0] == "Z" || scannerTestCommandLine (pid).contains ("--plugin-scanner-subprocess"))
                left.add (pid);
        }

        return left;
    }

    int scannerTestOpenDescriptors()
    {
        return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
    }

    /** A PE file: "MZ", header offset at 60, "PE\0\0" and the machine type. */
    juce::File scannerTestWritePe (const juce::File& file, juce::uint16 machine, int headerOffset, int size)
    {
        juce::MemoryBlock bytes ((size_t) size, true);
        auto* b = static_cast<juce::uint8*> (bytes.getData());
        b[0] = 'M'; b[1] = 'Z';
        b[60] = (juce::uint8) (headerOffset & 0xFF); b[61] = (juce::uint8) ((headerOffset >> 8) & 0xFF);
        if (headerOffset + 6 <= size)
        {
            b[headerOffset] = 'P'; b[headerOffset + 1] = 'E';
            b[headerOffset + 4] = (juce::uint8) (machine & 0xFF); b[headerOffset + 5] = (juce::uint8) (machine >> 8);
        }
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    /** A 64-byte ELF header of the given machine inside bundle/Contents/<arch>/<name>.so. */
    void scannerTestWriteElfLibrary (const juce::File& bundle, const juce::String& arch, juce::uint16 machine)
    {
        juce::MemoryBlock bytes (64, true);
        auto* b = static_cast<juce::uint8*> (bytes.getData());
        b[0] = 0x7F; b[1] = 'E'; b[2] = 'L'; b[3] = 'F';
        b[4] = machine == 3 ? 1 : 2;   // class
        b[5] = 1;                      // little-endian
        b[18] = (juce::uint8) (machine & 0xFF); b[19] = (juce::uint8) (machine >> 8);
        const auto library = bundle.getChildFile ("Contents").getChildFile (arch).getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        library.getParentDirectory().createDirectory();
        library.replaceWithData (bytes.getData(), bytes.getSize());
    }

    juce::String scannerTestMismatch (const juce::String& machine)
    {
        return "Architecture mismatch: plugin is " + machine + " but Sorvel is x64";
    }

    juce::File scannerTestBundle (const char* name) { return testVst3Folder().getChildFile (name); }
}

class SorvelPluginScannerTests : public SorvelUnitTest
{
public:
    SorvelPluginScannerTests() : SorvelUnitTest ("SorvelPluginScanner Tests", "PluginScanning") {}

    void runTest() override
    {
        // Zombies other suites left behind are theirs; every one from here on is ours.
        childrenBefore = scannerTestLeftChildren();
        testInputGuards();
        testArchitectureTable();
        testIncompatibleBundleNeverReachesFormat();
        testIdentifierRunAndDescriptors();
        testModeAndIdle();
        testRealChild();
        testChildCrashLimit();
        testManagerFolderScan();
        testStopDuringHang();
        testChildWithoutParent();
    }

private:
    juce::Array<int> childrenBefore;

    /** Scanner children and zombies of this process that were not there when the suite began. */
    juce::Array<int> leftChildren() const
    {
        auto left = scannerTestLeftChildren();
        left.removeValuesIn (childrenBefore);
        return left;
    }

    void testInputGuards()
    {
        beginTest ("findPluginTypesFor refuses empty, over-long and own paths before any format is asked");
        juce::KnownPluginList list;
        SorvelPluginScanner scanner (list);
        scanner.setUseOutOfProcessScanning (false);
        bool predicateCalled = false;
        scanner.setSkipPredicate ([&predicateCalled] (const juce::String&) { predicateCalled = true; return true; });

        const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        const auto long2049 = "/" + juce::String::repeatedString ("a", 2048);
        const auto long2048 = "/" + juce::String::repeatedString ("a", 2047) + ".vst3";

        struct Case { juce::String item; bool formatAsked; };
        const Case cases[] = {
            { {}, false },
            { long2049, false },
            { exe.getFullPathName(), false },
            { exe.getParentDirectory().getFullPathName(), false },
            { exe.getParentDirectory().getChildFile ("Inside.vst3").getFullPathName(), false },
            { long2048.substring (0, 2048), true },
        };

        for (auto& c : cases)
        {
            ScannerTestRecordingFormat format ("VST3");
            juce::OwnedArray<juce::PluginDescription> found;
            expect (! scanner.findPluginTypesFor (format, found, c.item));
            expect (found.isEmpty());
            expect ((format.findCalls.load() > 0) == c.formatAsked, "format asked for " + juce::String (c.item.length()) + " characters");
        }

        expect (! predicateCalled, "the skip predicate belongs to the run only");
    }

    void testArchitectureTable()
    {
        beginTest ("Architecture check: PE headers and ELF bundles");
        ScopedTestFolder folder ("SorvelPluginScannerArch");

        const auto peX86 = scannerTestWritePe (folder.child ("x86/plugin.dll"), 0x014C, 0x80, 256);
        juce::MemoryBlock peBytes;
        peX86.loadFileAsData (peBytes);
        folder.child ("txt/plugin.txt").getParentDirectory().createDirectory();
        folder.child ("txt/plugin.txt").replaceWithData (peBytes.getData(), peBytes.getSize());
        folder.child ("upper/PLUGIN.VST3").getParentDirectory().createDirectory();
        folder.child ("upper/PLUGIN.VST3").replaceWithData (peBytes.getData(), peBytes.getSize());

        const auto short71 = folder.child ("short/plugin.dll");
        short71.getParentDirectory().createDirectory();
        short71.replaceWithData (peBytes.getData(), 71);

        const auto i386Bundle = folder.child ("I386.vst3");
        scannerTestWriteElfLibrary (i386Bundle, "i386-linux", 3);
        const auto armBundle = folder.child ("Arm.vst3");
        scannerTestWriteElfLibrary (armBundle, "aarch64-linux", 183);
        const auto fatBundle = folder.child ("Fat.vst3");
        scannerTestWriteElfLibrary (fatBundle, "aarch64-linux", 183);
        scannerTestWriteElfLibrary (fatBundle, "x86_64-linux", 62);

        struct Case { juce::File file; juce::String expected; };
        const Case cases[] = {
            { short71, {} },
            { peX86, scannerTestMismatch ("x86 (32-bit)") },
            { scannerTestWritePe (folder.child ("unknown/plugin.dll"), 0x01C4, 0x80, 256), scannerTestMismatch ("unknown (0x1c4)") },
            { scannerTestWritePe (folder.child ("arm/plugin.dll"), 0xAA64, 0x80, 256), scannerTestMismatch ("ARM64") },
            { scannerTestWritePe (folder.child ("x64/plugin.dll"), 0x8664, 0x80, 256), {} },
            { folder.child ("txt/plugin.txt"), {} },
            { folder.child ("upper/PLUGIN.VST3"), scannerTestMismatch ("x86 (32-bit)") },
            { scannerTestWritePe (folder.child ("edge/plugin.dll"), 0x014C, 250, 256), scannerTestMismatch ("x86 (32-bit)") },
            { scannerTestWritePe (folder.child ("past/plugin.dll"), 0x014C, 251, 256), {} },
            { i386Bundle, scannerTestMismatch ("x86 (32-bit)") },
            { armBundle, scannerTestMismatch ("ARM64") },
            { fatBundle, {} },
            { scannerTestBundle ("SorvelTestGain.vst3"), {} },
            { folder.child ("missing.dll"), {} },
        };

        for (auto& c : cases)
            expectEquals (SorvelPluginScanner::checkPluginArchitecture (c.file), c.expected, c.file.getFileName());
    }

    void testIncompatibleBundleNeverReachesFormat()
    {
        beginTest ("A bundle for another processor fails with the architecture text, never loaded");
        ScopedTestFolder folder ("SorvelPluginScannerX86");
        const auto bundle = folder.child ("Old.vst3");
        scannerTestWriteElfLibrary (bundle, "i386-linux", 3);

        juce::KnownPluginList list;
        auto scanner = std::make_unique<SorvelPluginScanner> (list);
        ScannerTestEvents events;
        scanner->addListener (&events);
        ScannerTestRecordingFormat format ("VST3");
        juce::OwnedArray<juce::PluginDescription> found;

        expect (! scanner->findPluginTypesFor (format, found, bundle.getFullPathName()));
        expectEquals (format.findCalls.load(), 0);
        expect (found.isEmpty());
        expect (waitForPluginCondition ([&] { return events.failures.size() == 1; }, 5000));
        expectEquals (events.failures[0], bundle.getFullPathName() + "|" + scannerTestMismatch ("x86 (32-bit)"));
        scanner->removeListener (&events);
    }

    void testIdentifierRunAndDescriptors()
    {
        beginTest ("An identifier run asks every format once, probes no path, and leaks no descriptor");
        juce::KnownPluginList list;
        ScannerTestRecordingFormat first ("FirstIdentifierFormat", false), second ("SecondIdentifierFormat", false);
        juce::Array<juce::AudioPluginFormat*> formats { &first, &second };
        ScannerTestEvents events;
        SorvelPluginScanner scanner (list);
        scanner.setUseOutOfProcessScanning (false);
        scanner.addListener (&events);

        int descriptorsAfterFirst = -1;

        for (int run = 1; run <= 2; ++run)
        {
            const auto identifier = "vendor.plugin://missing/" + juce::Uuid().toString() + ".vst3";
            expectEquals (classifyPluginIdentifier (identifier), 1);
            expect (scanner.startSingleFileScan (identifier, formats));
            expect (waitForPluginCondition ([&] { return events.completed.load() == run && ! scanner.isScanning(); }, 5000));
            expectEquals (first.findCalls.load() + second.findCalls.load(), 2 * run);
            expectEquals (first.pathProbes.load() + second.pathProbes.load(), 0);
            expectEquals (events.cancelled.load(), 0);
            expectWithinAbsoluteError ((double) scanner.getProgress(), 1.0, 0.0001);

            if (run == 1)
                descriptorsAfterFirst = scannerTestOpenDescriptors();
        }

        expect (scannerTestOpenDescriptors() <= descriptorsAfterFirst, "a second run keeps no descriptor");
        expect (! scanner.startSingleFileScan ({}, formats), "an empty item is refused");
        scanner.removeListener (&events);
    }

    void testModeAndIdle()
    {
        beginTest ("Mode switch and idle state");
        juce::KnownPluginList list;
        SorvelPluginScanner scanner (list);
        expect (scanner.getUseOutOfProcessScanning());
        scanner.setUseOutOfProcessScanning (false);
        expect (! scanner.getUseOutOfProcessScanning());
        scanner.setUseOutOfProcessScanning (true);
        expect (scanner.getUseOutOfProcessScanning());
        expect (! scanner.isScanning());
        expectWithinAbsoluteError ((double) scanner.getProgress(), 0.0, 0.001);
    }

    void testRealChild()
    {
        ScopedTestFolder folder ("SorvelPluginScannerChild");
        const auto logs = folder.child ("logs");
        const int descriptorsBefore = scannerTestOpenDescriptors();
        juce::Array<int> seenChildren;

        {
            Superprocess superprocess (logs);

            beginTest ("The child catalogues the gain plug-in and serves the next request");
            {
                const auto reply = superprocess.scanPlugin (scannerTestBundle ("SorvelTestGain.vst3").getFullPathName(), "VST3", 20000);
                auto xml = juce::parseXML (reply);
                expect (xml != nullptr && xml->hasTagName ("plugins"), reply);
                if (xml != nullptr)
                {
                    expectEquals (xml->getNumChildElements(), 1);
                    if (auto* plugin = xml->getChildElement (0))
                    {
                        expect (plugin->hasTagName ("PLUGIN"));
                        expectEquals (plugin->getStringAttribute ("name"), juce::String ("SorvelTestGain"));
                    }
                }
                seenChildren.add ((int) superprocess.getChildProcessId());
                expect (superprocess.getChildProcessId() > 0, "the child stays up for the next request");
            }

            beginTest ("A text file named like a bundle is not a plug-in");
            {
                const auto text = folder.child ("x.vst3");
                text.replaceWithText ("not a plug-in");
                auto xml = juce::parseXML (superprocess.scanPlugin (text.getFullPathName(), "VST3", 20000));
                expect (xml != nullptr && xml->hasTagName ("error"));
                if (xml != nullptr)
                    expectEquals (xml->getStringAttribute ("message"), juce::String ("No plugins found in file"));
                expectEquals ((int) superprocess.getChildProcessId(), 0, "a failed request ends the child");
            }

            beginTest ("A crashing plug-in: crash message, crash marker, crash line in the child's log");
            {
                const auto crash = scannerTestBundle ("SorvelTestCrash.vst3").getFullPathName();
                // Shorter than the connection's own 5 s notice: the crash is
                // seen by watching the child, not by the time-out.
                auto xml = juce::parseXML (superprocess.scanPlugin (crash, "VST3", 2000));
                expect (xml != nullptr && xml->hasTagName ("error"));
                const auto message = xml != nullptr ? xml->getStringAttribute ("message") : juce::String();
                expect (message.startsWith ("Scanner subprocess crashed while scanning: " + crash), message);
                expect (message.endsWith ("(logs: " + logs.getFullPathName() + ")"), message);
                expectEquals (superprocess.getCrashCount(), 1);

                const auto marker = logs.getChildFile ("last_scan_info.txt").loadFileAsString();
                const auto lines = juce::StringArray::fromTokens (marker, "\n", {});
                expectEquals (lines.size(), 4);
                expectEquals (lines[0], "plugin=" + crash + "\r");
                expectEquals (lines[1], juce::String ("format=VST3\r"));
                expectEquals (lines[2], juce::String ("reason=crash\r"));
                expect (lines[3].startsWith ("timestampMs=") && lines[3].substring (12).containsOnly ("0123456789")
                        && lines[3].length() > 12, lines[3]);

                bool crashLineFound = false;
                for (auto& log : getAppDataFolder().getChildFile ("logs").findChildFiles (juce::File::findFiles, false, "plugin_scanner_subprocess*.log"))
                    crashLineFound = crashLineFound || log.loadFileAsString().contains ("SORVEL_SUBPROCESS_CRASH: signal=11 (SIGSEGV)");
                expect (crashLineFound, "the child's log keeps its crash line");
            }

            beginTest ("A hanging plug-in times out; a second request meanwhile is refused; no child is left");
            {
                juce::String hangReply;
                std::atomic<bool> done { false };
                std::thread waiter ([&]
                {
                    hangReply = superprocess.scanPlugin (scannerTestBundle ("SorvelTestHang.vst3").getFullPathName(), "VST3", 2000);
                    done = true;
                });

                expect (waitForPluginCondition ([&] { return superprocess.getChildProcessId() > 0 || done; }, 10000));
                seenChildren.add ((int) superprocess.getChildProcessId());
                auto busy = juce::parseXML (superprocess.scanPlugin ("/other.vst3", "VST3", 2000));
                expect (busy != nullptr && busy->getStringAttribute ("message") == "Scan already in progress");

                expect (waitForPluginCondition ([&] { return done.load(); }, 20000));
                waiter.join();
                auto xml = juce::parseXML (hangReply);
                expect (xml != nullptr && xml->getStringAttribute ("message") == "Scan timeout after 2 seconds", hangReply);
                expectEquals (superprocess.getCrashCount(), 1, "our own kill is no crash");
                expect (leftChildren().isEmpty(), "no child and no zombie after the time-out");
            }

            superprocess.scanPlugin (scannerTestBundle ("SorvelTestGain.vst3").getFullPathName(), "VST3", 20000);
            seenChildren.add ((int) superprocess.getChildProcessId());
        }

        beginTest ("Destruction ends the idle child; descriptors come back");
        expect (leftChildren().isEmpty());
        for (auto pid : seenChildren)
            expect (pid > 0 && ! scannerTestCommandLine (pid).contains ("--plugin-scanner-subprocess"),
                    "child " + juce::String (pid) + " is gone");
        expect (scannerTestOpenDescriptors() <= descriptorsBefore, "descriptors: " + juce::String (scannerTestOpenDescriptors()) + " vs " + juce::String (descriptorsBefore));
    }

    void testChildCrashLimit()
    {
        beginTest ("The fifth crash stops out-of-process scanning until the counters are reset");
        ScopedTestFolder folder ("SorvelPluginScannerCrashLimit");
        Superprocess superprocess (folder.child ("logs"));
        const auto crash = scannerTestBundle ("SorvelTestCrash.vst3").getFullPathName();
        LogLineCapture capture;

        for (int i = 1; i <= Superprocess::crashLimit; ++i)
        {
            auto xml = juce::parseXML (superprocess.scanPlugin (crash, "VST3", 2000));
            expect (xml != nullptr && xml->getStringAttribute ("message").startsWith ("Scanner subprocess crashed"));
        }

        expectEquals (capture.countContaining ("ERROR: Subprocess has crashed 5 times. Out-of-process scanning disabled for this session."), 1);
        const auto gain = scannerTestBundle ("SorvelTestGain.vst3").getFullPathName();
        for (int i = 0; i < 2; ++i)
            expectEquals (superprocess.scanPlugin (gain, "VST3", 20000),
                          juce::String (R"(<?xml version="1.0"?><error message="Failed to launch scanner subprocess"/>)"));

        superprocess.resetCounters();
        auto xml = juce::parseXML (superprocess.scanPlugin (gain, "VST3", 20000));
        expect (xml != nullptr && xml->hasTagName ("plugins"));
        superprocess.shutdownIdleScannerProcess();
        expect (leftChildren().isEmpty());
    }

    void testManagerFolderScan()
    {
        beginTest ("A folder scan through the manager catalogues the gain plug-in and blacklists the faulty ones");

        // The manager works in the sandbox's own product folder and leaves
        // its files there to be looked at.
        PluginManager::Options options;
        options.productFolder = getAppDataFolder();
        PluginManager manager (options);
        manager.clearBlacklist();
        manager.clearKnownPlugins();
        manager.getScanner().setScanTimeoutMs (2000);
        RecordingScanListener listener;
        manager.addListener (&listener);

        bool started = false;
        {
            ScopedEnvironment gui ({ { "SORVEL_GUI_ONLY", "1" } });
            juce::FileSearchPath paths;
            paths.add (testVst3Folder());
            started = manager.startPluginScan (paths);
        }

        expect (started);
        expect (waitForPluginCondition ([&] { return ! manager.isScanInProgress(); }, 60000));

        const auto events = listener.take();
        int startedCount = 0, completedCount = 0;
        for (auto& e : events)
        {
            startedCount += e == "started" ? 1 : 0;
            completedCount += e == "completed" ? 1 : 0;
        }
        expectEquals (startedCount, 1);
        expectEquals (completedCount, 1);

        bool gainKnown = false;
        for (auto& type : manager.getKnownPluginList().getTypes())
            gainKnown = gainKnown || type.name == "SorvelTestGain";
        expect (gainKnown);
        expect (manager.getPluginListFile().loadFileAsString().contains ("SorvelTestGain"));

        const auto blacklist = manager.getBlacklistFile().loadFileAsString();
        expect (blacklist.contains (scannerTestBundle ("SorvelTestCrash.vst3").getFullPathName()), blacklist);
        expect (blacklist.contains (scannerTestBundle ("SorvelTestHang.vst3").getFullPathName()), blacklist);
        expect (! blacklist.contains ("SorvelTestGain"));
        expect (leftChildren().isEmpty(), "no child after the run");
        manager.removeListener (&listener);

        // The crash left its marker; the next start acts on it once.
        const auto marker = manager.getLastScanInfoFile();
        expect (marker.loadFileAsString().startsWith ("plugin=" + scannerTestBundle ("SorvelTestCrash.vst3").getFullPathName() + "\r\n"));
        manager.removeFromBlacklist (scannerTestBundle ("SorvelTestCrash.vst3").getFullPathName());
        PluginManager restarted (options);
        expect (! marker.exists(), "the marker is consumed at the next start");
        expect (restarted.isBlacklisted (scannerTestBundle ("SorvelTestCrash.vst3").getFullPathName()));
    }

    void testStopDuringHang()
    {
        beginTest ("Stopping during the hang request cancels the run without blacklisting");
        SandboxedPluginManager pm ("SorvelPluginScannerStop");
        const auto folder = pm.folder.child ("plugins");
        expect (scannerTestBundle ("SorvelTestHang.vst3").copyDirectoryTo (folder.getChildFile ("SorvelTestHang.vst3")));
        const auto hang = folder.getChildFile ("SorvelTestHang.vst3").getFullPathName();
        pm->getScanner().setScanTimeoutMs (20000);
        RecordingScanListener listener;
        pm->addListener (&listener);

        {
            ScopedEnvironment gui ({ { "SORVEL_GUI_ONLY", "1" } });
            juce::FileSearchPath paths;
            paths.add (folder);
            expect (pm->startPluginScan (paths));

            expect (waitForPluginCondition ([&] { return pm->getScanner().getSuperprocess().getChildProcessId() > 0; }, 10000));
            pm->cancelPluginScan();
        }

        expect (! pm->getScanner().isScanning());
        expect (waitForPluginCondition ([&] { return ! pm->isScanInProgress(); }, 5000));
        const auto events = listener.take();
        expect (events.contains ("started") && events.contains ("cancelled"), events.joinIntoString (","));
        expect (! events.contains ("completed"));
        for (auto& e : events)
            expect (! e.startsWith ("failed:"), e);
        expect (! pm->isBlacklisted (hang));
        expect (leftChildren().isEmpty(), "no child after stopping");
        pm->removeListener (&listener);
    }
    void testChildWithoutParent()
    {
        beginTest ("A scanner child that cannot reach its parent logs why and exits with 1");
        const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        const auto pipe = "p" + juce::String::toHexString (juce::Random().nextInt64());
        juce::ChildProcess child;
        expect (child.start (juce::StringArray { exe.getFullPathName(), "--plugin-scanner-subprocess:" + pipe }, 0));
        expect (child.waitForProcessToFinish (30000));
        expectEquals ((int) child.getExitCode(), 1);

        bool logged = false;
        for (auto& log : getAppDataFolder().getChildFile ("logs").findChildFiles (juce::File::findFiles, false, "plugin_scanner_subprocess*.log"))
        {
            const auto text = log.loadFileAsString();
            logged = logged || (text.contains ("ERROR: Plugin scanner subprocess failed to connect; exe=" + exe.getFullPathName())
                                && text.contains ("commandLine='--plugin-scanner-subprocess:" + pipe + "'"));
        }
        expect (logged, "the child's log names the failed connection");
        expect (leftChildren().isEmpty());
    }
};

static SorvelPluginScannerTests sorvelPluginScannerTests;

} // namespace sorvel::tests
