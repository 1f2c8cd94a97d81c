#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/JuceMessageThreadCall.h"
#include <sorvel_core/platform/ExternalAppLauncher.h>

namespace sorvel::tests
{
using sorvel::platform::ExternalAppLauncher;

namespace
{
/** Puts the slot's backend back when the case ends. */
struct ScopedBackend
{
    explicit ScopedBackend (ExternalAppLauncher::Backend replacement) : previous (ExternalAppLauncher::setBackend (std::move (replacement))) {}
    ~ScopedBackend() { ExternalAppLauncher::setBackend (std::move (previous)); }
    ExternalAppLauncher::Backend previous;
};
} // namespace

/** The launcher of outside programs: its backend slot and the default backend. */
class ExternalAppLauncherTests : public SorvelUnitTest
{
public:
    ExternalAppLauncherTests() : SorvelUnitTest ("ExternalAppLauncher", "Utils") {}

    void runTest() override
    {
        // Launches are made and completed on the message thread, as in the application.
        expect (callOnJuceMessageThread ([this] { runOnMessageThread(); }), "the cases ran on the message thread");
    }

private:
    void runOnMessageThread()
    {
        beginTest ("With no backend the callback gets the reason, after launchWithDocument returned");
        {
            ScopedBackend none ({});
            bool returned = false, calledBeforeReturn = false;
            juce::String error ("<not called>");
            ExternalAppLauncher::launchWithDocument (juce::File ("/usr/bin/true"), juce::File ("/tmp/x.rpp"),
                                                     [&] (const juce::String& e) { calledBeforeReturn = ! returned; error = e; });
            returned = true;
            expect (pumpMessagesUntil ([&] { return error != "<not called>"; }));
            expect (! calledBeforeReturn);
            expectEquals (error, juce::String ("ExternalAppLauncher: no backend installed"));
        }

        beginTest ("setBackend returns the previous backend; paths reach the backend unchanged");
        {
            std::vector<std::pair<juce::File, juce::File>> seen;
            ExternalAppLauncher::Backend capture = [&] (const juce::File& a, const juce::File& d, ExternalAppLauncher::Completion)
            { seen.push_back ({ a, d }); };
            auto original = ExternalAppLauncher::setBackend (capture);
            expect (original != nullptr, "the slot starts with the default backend");
            const juce::File document (juce::String::fromUTF8 ("/tmp/My Bin \xc3\xa9t\xc3\xa9 \"q\".rpp"));
            ExternalAppLauncher::launchWithDocument (juce::File ("/opt/REAPER/reaper"), document, {});
            auto mine = ExternalAppLauncher::setBackend (std::move (original));
            expect (mine != nullptr);
            expect (seen.size() == 1 && seen[0].second.getFullPathName() == document.getFullPathName());
        }

        beginTest ("The default backend starts the program with the document as its one argument, no shell between");
        {
            ScopedBackend real (ExternalAppLauncher::makeDefaultBackend());
            ScopedTestFolder folder ("ExternalAppLauncher");
            const auto out = folder.child ("args.txt");
            const auto app = folder.child ("fake app");
            app.replaceWithText ("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + out.getFullPathName() + ".part\"\nmv \""
                                 + out.getFullPathName() + ".part\" \"" + out.getFullPathName() + "\"\n",
                                 false, false, "\n");
            app.setExecutePermission (true);
            const auto document = folder.child ("a b $(touch pwned) `x`; 'c'.rpp");

            bool returned = false, calledBeforeReturn = false;
            juce::String error ("<not called>");
            ExternalAppLauncher::launchWithDocument (app, document, [&] (const juce::String& e) { calledBeforeReturn = ! returned; error = e; });
            returned = true;
            const bool finished = pumpMessagesUntil ([&] { return error != "<not called>" && out.existsAsFile(); }, 2000);
            expect (finished, "launch outcome: " + error);
            expect (! calledBeforeReturn);
            expectEquals (error, juce::String());
            expectEquals (out.loadFileAsString(), "1|" + document.getFullPathName() + "|");
            expect (! folder.child ("pwned").exists() && ! juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());

            juce::String missingError ("<not called>");
            ExternalAppLauncher::launchWithDocument (folder.child ("no-such-program"), document,
                                                     [&] (const juce::String& e) { missingError = e; });
            expect (pumpMessagesUntil ([&] { return missingError != "<not called>"; }));
            expect (missingError.isNotEmpty(), "a program that cannot start reports why");
        }
    }
};

static ExternalAppLauncherTests externalAppLauncherTests;

} // namespace sorvel::tests
