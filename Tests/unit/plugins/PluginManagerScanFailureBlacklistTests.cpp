#include "TestHelpers/SorvelUnitTest.h"
#include "PluginManagerTestFixture.h"
#include <thread>

namespace sorvel::tests
{

class PluginManagerScanFailureBlacklistTests : public SorvelUnitTest
{
public:
    PluginManagerScanFailureBlacklistTests() : SorvelUnitTest ("PluginManager Scan-Failure Blacklist Tests", "PluginScanning") {}

    void runTest() override
    {
        beginTest ("A missing plug-in is blacklisted, then skipped, then scanned again once un-blacklisted");
        {
            SandboxedPluginManager pm ("PluginManagerScanFailure");
            RecordingScanListener listener;
            pm->addListener (&listener);
            pm->addListener (&listener);

            const auto missing = pm.folder.child ("Missing.vst3").getFullPathName();
            const auto noTypes = "failed:" + missing + "|No plugin types found";

            expect (! pm->scanSinglePlugin (missing));
            expect (pm->isBlacklisted (missing));
            expect (listener.take() == juce::StringArray { "started", noTypes, "cancelled" }, "each listener is called once, in order");
            expect (! pm->isScanInProgress());

            expect (! pm->scanSinglePlugin (missing));
            expect (listener.take() == juce::StringArray { "failed:" + missing + "|Skip: blacklisted" }, "skipped without a scan");

            pm->removeFromBlacklist (missing);
            expect (! pm->scanSinglePlugin (missing));
            expect (listener.take() == juce::StringArray { "started", noTypes, "cancelled" }, "scanned again");
            expect (pm->isBlacklisted (missing));

            pm->removeListener (&listener);
            pm->removeFromBlacklist (missing);
            expect (! pm->scanSinglePlugin (missing));
            expect (listener.take().isEmpty(), "a removed listener hears nothing");
        }

        beginTest ("Empty text, and paths of another platform");
        {
            SandboxedPluginManager pm ("PluginManagerScanFailureForeign");
            RecordingScanListener listener;
            pm->addListener (&listener);

            expect (! pm->scanSinglePlugin ({}));
            expect (listener.take().isEmpty() && pm->getBlacklist().isEmpty(), "nothing reported or blacklisted");

            expect (! pm->scanSinglePlugin ("C:\\Plug\\X.vst3"));
            expect (pm->isBlacklisted ("C:\\Plug\\X.vst3"));
            expect (listener.take() == juce::StringArray { "failed:C:\\Plug\\X.vst3|Plugin path is for another platform" });
            pm->removeListener (&listener);
        }

        beginTest ("No instance is created while a scan is running");
        {
            SandboxedPluginManager pm ("PluginManagerScanFailureCreate");
            RecordingScanListener listener;
            juce::String error;
            bool createdDuringScan = true;

            juce::PluginDescription description;
            description.name = "Anything";
            description.pluginFormatName = "VST3";
            description.fileOrIdentifier = pm.folder.child ("Anything.vst3").getFullPathName();

            // The listener runs while the scan is marked running.
            listener.onStarted = [&]
            {
                createdDuringScan = pm->createPluginInstance (description, 48000.0, 512, error) != nullptr;
            };

            pm->addListener (&listener);
            pm->scanSinglePlugin (pm.folder.child ("Nothing.vst3").getFullPathName());
            pm->removeListener (&listener);

            expect (! createdDuringScan);
            expectEquals (error, juce::String ("Cannot create plugin instance while plugin scan is in progress"));

            error = {};
            expect (pm->createPluginInstance (description, 48000.0, 512, error) == nullptr);
            expect (error.isNotEmpty() && error != "Cannot create plugin instance while plugin scan is in progress",
                    "after the scan the format's own error: " + error);
        }

        beginTest ("Listeners are called outside the list's lock: another thread may subscribe meanwhile");
        {
            SandboxedPluginManager pm ("PluginManagerScanFailureListeners");
            RecordingScanListener first, late;
            bool otherThreadGotIn = false;
            juce::WaitableEvent added;
            std::thread other;

            first.onStarted = [&]
            {
                other = std::thread ([&] { pm->addListener (&late); added.signal(); });
                otherThreadGotIn = added.wait (10000);
            };

            pm->addListener (&first);
            pm->scanSinglePlugin (pm.folder.child ("Absent.vst3").getFullPathName());

            if (other.joinable())
                other.join(); // joined only after the notification round, whatever it held

            expect (otherThreadGotIn, "the other thread was not kept waiting by the running notification");
            expect (late.take().contains ("cancelled"), "a listener added during a scan hears its later events");
            pm->removeListener (&first);
            pm->removeListener (&late);
        }

        beginTest ("Failure reports keep at most 100 scan error lines");
        {
            SandboxedPluginManager pm ("PluginManagerScanFailureErrors");

            for (int i = 0; i < 101; ++i)
                pm->logScanError (juce::File ("/p/" + juce::String (i) + ".vst3"), "VST3", {});

            const auto errors = pm->getScanErrors();
            expectEquals (errors.size(), 51);
            expectEquals (errors[0], juce::String ("Scan error in VST3 format at '/p/50.vst3': "));
        }
    }
};

static PluginManagerScanFailureBlacklistTests pluginManagerScanFailureBlacklistTests;

} // namespace sorvel::tests
