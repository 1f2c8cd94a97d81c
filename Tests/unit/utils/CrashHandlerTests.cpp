// The crash handler: its pending-crash marker (install, clean exit, the
// records other runs left behind), the record parser, the crash
// descriptions, and real records written by a child process of this
// executable that dies by a signal.

#include "TestHelpers/AsyncSorvelSubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/platform/Crash.h>
#include <sorvel_core/platform/Files.h>
#include <sorvel_core/utils/AppVersion.h>
#include <sorvel_core/utils/CrashHandler.h>
#include <sorvel_core/utils/CrashReportStore.h>

#include <csignal>
#include <functional>

namespace sorvel::tests
{

namespace
{
juce::File crashTestMarker()
{
    return CrashReportStore::getPendingMarkerFile();
}

/** Writes a fixture the way the record files of old runs look (CR LF line
    ends, as the framework's text writer makes them). */
void writeCrashTestMarker (const juce::String& text)
{
    crashTestMarker().getParentDirectory().createDirectory();
    crashTestMarker().replaceWithText (text);
}

CrashInfo parseCrashTestMarker (const juce::String& text)
{
    writeCrashTestMarker (text);
    auto info = CrashHandler::parseCrashMarker();
    crashTestMarker().deleteFile();
    return info;
}

const juce::String crashTestBase ("SORVEL_CRASH\nsignal:11\npid:42\ntime:1709900000\n");
} // namespace

class CrashHandlerTests : public SorvelUnitTest
{
public:
    CrashHandlerTests() : SorvelUnitTest ("CrashHandler", "Utilities") {}

    void runTest() override
    {
        markerLifecycle();
        parsing();
        descriptions();
        recordsOfOtherRuns();
        realRecordsOfAChildProcess();
    }

private:
    //==============================================================================
    void markerLifecycle()
    {
        beginTest ("initialize creates crash dump directory");
        {
            CrashHandler::initialize();
            expect (crashTestMarker().getParentDirectory().isDirectory(), "CrashDumps directory should exist after initialize");
            CrashHandler::shutdown();
        }

        beginTest ("shutdown removes marker file on clean exit");
        {
            CrashHandler::initialize();
            crashTestMarker().replaceWithText ("SORVEL_CRASH\nsignal:11\npid:1\ntime:1\n");
            expect (crashTestMarker().existsAsFile());
            CrashHandler::shutdown();
            expect (! crashTestMarker().exists());
        }

        beginTest ("hasPendingCrashMarker returns false when no marker");
        {
            crashTestMarker().deleteFile();
            expect (! CrashHandler::hasPendingCrashMarker());
        }

        beginTest ("hasPendingCrashMarker returns true when marker exists");
        {
            writeCrashTestMarker ("SORVEL_CRASH\nsignal:11\npid:1234\ntime:1234567890\n");
            expect (CrashHandler::hasPendingCrashMarker(), "detection looks only at the header");
            crashTestMarker().deleteFile();
        }

        beginTest ("hasPendingCrashMarker returns false for empty marker file");
        {
            writeCrashTestMarker ({});
            expect (! CrashHandler::hasPendingCrashMarker());
            crashTestMarker().deleteFile();
        }

        beginTest ("initialize truncates existing crash marker");
        {
            // The old record is not erased: it moves aside under its pid.
            const auto kept = crashTestMarker().getSiblingFile (".crash_pending.42");
            kept.deleteFile();
            writeCrashTestMarker (crashTestBase);
            expect (CrashHandler::hasPendingCrashMarker());
            CrashHandler::initialize();
            expect (! CrashHandler::hasPendingCrashMarker(), "initialize() should truncate existing marker (O_TRUNC)");
            expect (kept.existsAsFile(), "the old record is kept as .crash_pending.42");
            expect (CrashInfo::parse (kept.loadFileAsString()).pid == 42 && CrashInfo::parse (kept.loadFileAsString()).valid);
            CrashHandler::shutdown();
            kept.deleteFile();
        }

        beginTest ("deleteCrashMarker removes existing marker");
        {
            writeCrashTestMarker ("SORVEL_CRASH\nsignal:11\npid:1\ntime:1709900000\n");
            expect (crashTestMarker().existsAsFile(), "Precondition: marker should exist");
            CrashHandler::deleteCrashMarker();
            expect (! crashTestMarker().exists());
        }

        beginTest ("deleteCrashMarker handles nonexistent marker gracefully");
        {
            CrashHandler::deleteCrashMarker();
            CrashHandler::deleteCrashMarker();
            expect (true, "Should handle nonexistent marker without error");
        }

        beginTest ("deleteCrashMarker empties the marker this process holds instead of unlinking it");
        {
            CrashHandler::initialize();
            const auto held = platform::getHeldCrashMarker();
            expect (held == crashTestMarker());
            {
                juce::FileOutputStream append (held);
                append.writeText ("SORVEL_CRASH\nsignal:11\n", false, false, "\n");
            }
            expect (CrashHandler::hasPendingCrashMarker());
            CrashHandler::deleteCrashMarker();
            expect (held.existsAsFile() && held.getSize() == 0, "still there, empty, for later records of the session");
            CrashHandler::shutdown();
            expect (! held.exists(), "a clean exit deletes its own marker");
        }
    }

    //==============================================================================
    void parsing()
    {
        struct ParseCase
        {
            const char* title;
            juce::String text;
            std::function<void (CrashHandlerTests&, const CrashInfo&)> check;
        };

        juce::String thousandFrames = crashTestBase + "framecount:1000\n";
        for (int i = 0; i < 1000; ++i)
            thousandFrames << "frame:00007FF6A" << juce::String::toHexString (i).paddedLeft ('0', 7) << "\n";

        const ParseCase cases[] = {
            { "parseCrashMarker extracts signal, pid, and time", crashTestBase,
              [] (auto& t, auto& i) { t.expectEquals (i.signalNumber, 11); t.expectEquals (i.pid, 42); t.expect (i.crashTime > 0); t.expect (i.valid); } },
            { "parseCrashMarker returns invalid for malformed marker", "garbage data",
              [] (auto& t, auto& i) { t.expect (! i.valid); } },
            { "parseCrashMarker parses Windows exception code", "SORVEL_CRASH\nexception:C0000005\npid:1\ntime:1709900000\n",
              [] (auto& t, auto& i) { t.expect (i.exceptionCode == 0xC0000005u); t.expectEquals (i.signalNumber, 0); t.expect (i.valid); } },
            { "parseCrashMarker handles SIGABRT sentinel 0x2FFFFFFE", "SORVEL_CRASH\nexception:2FFFFFFE\npid:1\ntime:1709900000\n",
              [] (auto& t, auto& i) { t.expect (i.exceptionCode == 0x2FFFFFFEu); t.expect (i.valid); } },
            { "parseCrashMarker validity accepts Windows markers (signalNumber == 0)", "SORVEL_CRASH\nexception:C00000FD\npid:42\ntime:1709900000\n",
              [] (auto& t, auto& i) { t.expect (i.valid); } },
            { "parseCrashMarker validity still works for macOS markers (regression)", crashTestBase,
              [] (auto& t, auto& i) { t.expect (i.valid); t.expectEquals (i.signalNumber, 11); t.expect (i.exceptionCode == 0); } },
            { "parseCrashMarker rejects marker with neither signal nor exception", "SORVEL_CRASH\npid:42\ntime:1709900000\n",
              [] (auto& t, auto& i) { t.expect (! i.valid); } },
            { "parseCrashMarker handles CRLF line endings", "SORVEL_CRASH\r\nexception:C0000005\r\npid:1\r\ntime:1709900000\r\n",
              [] (auto& t, auto& i) { t.expect (i.exceptionCode == 0xC0000005u); t.expect (i.valid); } },
            { "parseCrashMarker handles exception code zero", "SORVEL_CRASH\nexception:00000000\npid:1\ntime:1709900000\n",
              [] (auto& t, auto& i) { t.expect (i.exceptionCode == 0); t.expect (! i.valid); } },
            { "parseCrashMarker parses stack frame addresses",
              "SORVEL_CRASH\nexception:C0000005\npid:5780\ntime:1709900000\nmodule:Sorvel.exe\nmodulebase:00007FF6A0000000\nframecount:3\n"
              "frame:00007FF6A1234567\nframe:00007FF6A1234100\nframe:00007FF6A1233F00\n",
              [] (auto& t, auto& i)
              {
                  t.expect (i.valid);
                  t.expectEquals (i.moduleName, juce::String ("Sorvel.exe"));
                  t.expect (i.moduleBase == 0x7FF6A0000000ull, "moduleBase should be parsed (got: " + juce::String::toHexString ((juce::int64) i.moduleBase) + ")");
                  t.expectEquals (i.frameCount, 3);
                  t.expectEquals ((int) i.frames.size(), 3);
                  t.expect (! i.frames.empty() && i.frames[0] == 0x7FF6A1234567ull);
              } },
            { "parseCrashMarker handles zero framecount (stack overflow)", "SORVEL_CRASH\nexception:C00000FD\npid:1\ntime:1709900000\nframecount:0\n",
              [] (auto& t, auto& i) { t.expect (i.valid); t.expect (i.frames.empty()); t.expectEquals (i.frameCount, 0); } },
            { "parseCrashMarker detects truncated frames",
              "SORVEL_CRASH\nexception:C0000005\npid:1\ntime:1709900000\nframecount:5\nframe:00007FF6A1234567\nframe:00007FF6A1234100\n",
              [] (auto& t, auto& i) { t.expect (i.valid); t.expectEquals ((int) i.frames.size(), 2); t.expectEquals (i.frameCount, 5); } },
            { "parseCrashMarker backward-compatible with old markers (no frames)", "SORVEL_CRASH\nexception:C0000005\npid:1\ntime:1709900000\n",
              [] (auto& t, auto& i) { t.expect (i.valid); t.expect (i.frames.empty()); t.expectEquals (i.frameCount, 0); } },
            { "parseCrashMarker rejects timestamp before 2020 (epoch boundary)", "SORVEL_CRASH\nsignal:11\npid:1\ntime:1577836799\n",
              [] (auto& t, auto& i) { t.expect (! i.valid); t.expect (i.crashTime == 0); } },
            { "parseCrashMarker accepts timestamp at exact 2020 boundary", "SORVEL_CRASH\nsignal:11\npid:1\ntime:1577836800\n",
              [] (auto& t, auto& i) { t.expect (i.valid); t.expect (i.crashTime == 1577836800); } },
            { "parseCrashMarker rejects timestamp after 2100 (future boundary)", "SORVEL_CRASH\nsignal:11\npid:1\ntime:4102444801\n",
              [] (auto& t, auto& i) { t.expect (! i.valid); } },
            { "parseCrashMarker handles non-numeric signal value", "SORVEL_CRASH\nsignal:abc\npid:1\ntime:1709900000\n",
              [] (auto& t, auto& i) { t.expectEquals (i.signalNumber, 0); t.expect (! i.valid); } },
            { "parseCrashMarker handles non-numeric time value", "SORVEL_CRASH\nsignal:11\npid:1\ntime:not_a_number\n",
              [] (auto& t, auto& i) { t.expect (! i.valid); } },
            { "parseCrashMarker handles negative time value", "SORVEL_CRASH\nsignal:11\npid:1\ntime:-1\n",
              [] (auto& t, auto& i) { t.expect (! i.valid); } },
            { "parseCrashMarker ignores unknown fields (forward compatibility)", crashTestBase + "futureField:some_value\nanotherNewField:12345\n",
              [] (auto& t, auto& i) { t.expect (i.valid); t.expectEquals (i.signalNumber, 11); t.expectEquals (i.pid, 42); } },
            { "parseCrashMarker handles very large marker file", thousandFrames,
              [] (auto& t, auto& i) { t.expect (i.valid); t.expectEquals ((int) i.frames.size(), 1000, "Should parse all 1000 frames"); t.expectEquals (i.frameCount, 1000); } },
            { "parseCrashMarker handles empty lines and whitespace", "SORVEL_CRASH\n\n\nsignal:11\n\npid:42\n\ntime:1709900000\n\n",
              [] (auto& t, auto& i) { t.expect (i.valid); t.expectEquals (i.signalNumber, 11); t.expectEquals (i.pid, 42); } },
            { "parseCrashMarker handles frame address of all zeros",
              "SORVEL_CRASH\nexception:C0000005\npid:1\ntime:1709900000\nframecount:2\nframe:0000000000000000\nframe:00007FF6A1234567\n",
              [] (auto& t, auto& i) { t.expect (i.valid); t.expectEquals ((int) i.frames.size(), 2); t.expect (i.frames.size() == 2 && i.frames[0] == 0 && i.frames[1] == 0x7FF6A1234567ull); } },
            { "parseCrashMarker parses version field", crashTestBase + "version:1.0.5\n",
              [] (auto& t, auto& i) { t.expect (i.valid); t.expectEquals (i.appVersion, juce::String ("1.0.5")); } },
            { "parseCrashMarker backward-compatible with no version field", crashTestBase,
              [] (auto& t, auto& i) { t.expect (i.valid); t.expect (i.appVersion.isEmpty()); } },
            { "parseCrashMarker rejects marker with time:0", "SORVEL_CRASH\nsignal:11\npid:1\ntime:0\n",
              [] (auto& t, auto& i) { t.expect (! i.valid); } },
            { "parseCrashMarker handles version field with dots and hyphens", crashTestBase + "version:2.1.3-beta\n",
              [] (auto& t, auto& i) { t.expect (i.valid); t.expectEquals (i.appVersion, juce::String ("2.1.3-beta")); } },
            { "parseCrashMarker handles version field with leading/trailing whitespace", crashTestBase + "version:  1.0.6  \n",
              [] (auto& t, auto& i) { t.expect (i.valid); t.expectEquals (i.appVersion, juce::String ("1.0.6")); } },
            { "parseCrashMarker parses enriched macOS marker with all new fields",
              "SORVEL_CRASH\nsignal:11\npid:98765\ntime:1711612800\nversion:1.0.8\narch:arm64\nsigcode:1\nfaultaddr:00007FF8DEADBEEF\n"
              "crashaddr:0000000100012345\nthread:1A03\nthreadname:JUCE Message Thread\nuptime:3847\nmodule:Sorvel\nmodulebase:0000000100000000\n"
              "reg_x0:0000000000000000\nreg_x1:0000000100456789\nframecount:2\nframe:0000000100012345\nframe:000000010000AB12\n",
              [] (auto& t, auto& i)
              {
                  t.expect (i.valid);
                  t.expectEquals (i.signalNumber, 11);
                  t.expectEquals (i.signalCode, 1);
                  t.expect (i.hasFaultAddress);
                  t.expect (i.faultAddress == 0x7FF8DEADBEEFull);
                  t.expect (i.crashAddress == 0x100012345ull);
                  t.expectEquals (i.arch, juce::String ("arm64"));
                  t.expectEquals ((int) i.threadId, 6659);
                  t.expectEquals (i.threadName, juce::String ("JUCE Message Thread"));
                  t.expectEquals (i.uptimeSeconds, 3847);
                  t.expectEquals ((int) i.frames.size(), 2);
                  t.expectEquals ((int) i.registers.size(), 2);
                  t.expectEquals (i.registers.count ("X0") == 1 ? i.registers.at ("X0") : juce::String(), juce::String ("0000000000000000"), "names compare without case");
                  t.expectEquals (i.registers.count ("x1") == 1 ? i.registers.at ("x1") : juce::String(), juce::String ("0000000100456789"));
              } },
            { "parseCrashMarker backward compat — old format without new fields", crashTestBase,
              [] (auto& t, auto& i)
              {
                  t.expect (i.valid);
                  t.expectEquals (i.signalCode, 0);
                  t.expect (! i.hasFaultAddress && i.faultAddress == 0 && i.crashAddress == 0);
                  t.expect (i.arch.isEmpty() && i.threadId == 0 && i.threadName.isEmpty() && i.uptimeSeconds == 0 && i.registers.empty());
              } },
            { "parseCrashMarker handles partial new fields gracefully", crashTestBase + "faultaddr:00000000DEADBEEF\ncrashaddr:0000000100001234\n",
              [] (auto& t, auto& i) { t.expect (i.valid); t.expect (i.hasFaultAddress); t.expectEquals (i.signalCode, 0); t.expect (i.threadName.isEmpty()); t.expectEquals (i.uptimeSeconds, 0); } },
            { "parseCrashMarker parses Windows enriched marker with accesstype",
              "SORVEL_CRASH\nexception:C0000005\npid:1234\ntime:1711612800\nversion:1.0.8\narch:x86_64\ncrashaddr:00007FF6A1234567\n"
              "faultaddr:0000000000000010\naccesstype:read\nthread:4A2C\nuptime:1205\nframecount:1\nframe:00007FF6A1234567\n",
              [] (auto& t, auto& i)
              {
                  t.expect (i.valid);
                  t.expect (i.exceptionCode == 0xC0000005u);
                  t.expectEquals (i.accessType, juce::String ("read"));
                  t.expect (i.hasFaultAddress && i.faultAddress == 16);
                  t.expectEquals (i.arch, juce::String ("x86_64"));
                  t.expectEquals ((int) i.threadId, 18988);
                  t.expectEquals (i.uptimeSeconds, 1205);
              } },
        };

        for (auto& c : cases)
        {
            beginTest (c.title);
            c.check (*this, parseCrashTestMarker (c.text));
        }

        beginTest ("parseCrashMarker handles purecall and invalidparam codes");
        {
            struct Row { const char* text; std::uint32_t code; const char* description; };
            const Row rows[] = {
                { "SORVEL_CRASH\nexception:2FFFFFFD\npid:100\ntime:1709900000\nversion:1.0.7\n", 0x2FFFFFFDu, "Pure virtual function call (_purecall)" },
                { "SORVEL_CRASH\nexception:2FFFFFFC\npid:101\ntime:1709900000\nversion:1.0.7\n", 0x2FFFFFFCu, "Invalid CRT parameter (_invalid_parameter)" },
                { "SORVEL_CRASH\nexception:C0000025\npid:102\ntime:1709900000\nversion:1.0.6\n", 0xC0000025u, "STATUS_NONCONTINUABLE_EXCEPTION" },
            };
            for (auto& r : rows)
            {
                const auto info = parseCrashTestMarker (r.text);
                expect (info.valid);
                expect (info.exceptionCode == r.code);
                expectEquals (info.getDescription(), juce::String (r.description));
            }
        }

        beginTest ("A missing marker parses as the default record");
        {
            crashTestMarker().deleteFile();
            const auto info = CrashHandler::parseCrashMarker();
            expect (! info.valid && info.pid == 0 && info.frames.empty());
        }
    }

    //==============================================================================
    void descriptions()
    {
        auto describe = [] (std::function<void (CrashInfo&)> set)
        {
            CrashInfo info;
            set (info);
            return info.getDescription();
        };

        beginTest ("CrashInfo::getDescription returns signal info for macOS markers");
        expect (describe ([] (auto& i) { i.signalNumber = 11; i.crashTime = 1709900000; i.valid = true; }).contains ("SIGSEGV"));

        beginTest ("CrashInfo::getDescription returns exception info for Windows markers");
        {
            const auto d = describe ([] (auto& i) { i.exceptionCode = 0xC0000005u; i.crashTime = 1709900000; i.valid = true; });
            expect (d.containsIgnoreCase ("C0000005") || d.containsIgnoreCase ("ACCESS_VIOLATION"), "Should contain exception code or name (got: " + d + ")");
        }

        beginTest ("CrashInfo::getDescription handles SIGABRT sentinel");
        {
            const auto d = describe ([] (auto& i) { i.exceptionCode = 0x2FFFFFFEu; i.crashTime = 1709900000; i.valid = true; });
            expect (d.containsIgnoreCase ("abort") || d.containsIgnoreCase ("SIGABRT"), "Should mention abort (got: " + d + ")");
        }

        beginTest ("CrashInfo::getDescription prioritizes exceptionCode over signalNumber");
        {
            const auto d = describe ([] (auto& i) { i.exceptionCode = 0xC0000005u; i.signalNumber = 11; i.crashTime = 1709900000; i.valid = true; });
            expect (d.containsIgnoreCase ("ACCESS_VIOLATION") || d.containsIgnoreCase ("C0000005"), "When both set, exceptionCode should take priority (got: " + d + ")");
            expect (! d.contains ("SIG"));
        }

        beginTest ("CrashInfo::getDescription returns 'Unknown crash' when neither set");
        expectEquals (CrashInfo().getDescription(), juce::String ("Unknown crash"));

        beginTest ("getExceptionCodeName handles all known codes");
        expectEquals (CrashHandler::getExceptionCodeName (0xC0000094u), juce::String ("EXCEPTION_INT_DIVIDE_BY_ZERO"));
        expectEquals (CrashHandler::getExceptionCodeName (0xC000001Du), juce::String ("EXCEPTION_ILLEGAL_INSTRUCTION"));

        beginTest ("getSignalName maps known signals");
        {
            const std::pair<int, const char*> rows[] = { { 4, "SIGILL" }, { 6, "SIGABRT" }, { 8, "SIGFPE" }, { 10, "SIGBUS" }, { 11, "SIGSEGV" }, { 99, "Signal 99" } };
            for (auto& [n, name] : rows)
                expectEquals (CrashHandler::getSignalName (n), juce::String (name));
            expectEquals (CrashHandler::getSignalName (SIGBUS), juce::String ("SIGBUS"), "this system's own number too");
        }

        beginTest ("getSignalCodeDescription maps known codes");
        {
            expectEquals (CrashHandler::getSignalCodeDescription (11, 1), juce::String ("address not mapped"));
            expectEquals (CrashHandler::getSignalCodeDescription (11, 2), juce::String ("invalid permissions"));
            expectEquals (CrashHandler::getSignalCodeDescription (10, 1), juce::String ("invalid address alignment"));
            expectEquals (CrashHandler::getSignalCodeDescription (8, 1), juce::String ("integer divide by zero"));
            expect (CrashHandler::getSignalCodeDescription (11, 99).isEmpty());
            expect (CrashHandler::getSignalCodeDescription (6, 1).isEmpty());
        }

        beginTest ("getDescription returns enriched signal description");
        {
            expectEquals (describe ([] (auto& i) { i.signalNumber = 11; i.signalCode = 1; }), juce::String ("SIGSEGV (address not mapped)"));
            expectEquals (describe ([] (auto& i) { i.signalNumber = 6; i.signalCode = 0; }), juce::String ("SIGABRT"));
            expectEquals (describe ([] (auto& i) { i.signalNumber = 11; i.signalCode = 77; }), juce::String ("SIGSEGV"), "no empty parentheses");
        }

        beginTest ("getDescription returns enriched Windows description with access type");
        {
            expectEquals (describe ([] (auto& i) { i.exceptionCode = 0xC0000005u; i.accessType = "read"; }), juce::String ("EXCEPTION_ACCESS_VIOLATION (read)"));
            expectEquals (describe ([] (auto& i) { i.exceptionCode = 0xC0000005u; i.accessType = "write"; }), juce::String ("EXCEPTION_ACCESS_VIOLATION (write)"));
            expectEquals (describe ([] (auto& i) { i.exceptionCode = 0xC00000FDu; i.accessType = "read"; }), juce::String ("EXCEPTION_STACK_OVERFLOW"));
        }

        beginTest ("getExceptionCodeName covers all 9 known codes");
        {
            const std::pair<std::uint32_t, const char*> rows[] = {
                { 0xC0000005u, "EXCEPTION_ACCESS_VIOLATION" }, { 0xC0000025u, "STATUS_NONCONTINUABLE_EXCEPTION" },
                { 0xC00000FDu, "EXCEPTION_STACK_OVERFLOW" },   { 0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO" },
                { 0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION" }, { 0xC0000374u, "STATUS_HEAP_CORRUPTION" },
                { 0xC0000409u, "STATUS_STACK_BUFFER_OVERRUN" }, { 0x2FFFFFFEu, "abort() / SIGABRT" },
                { 0x2FFFFFFDu, "Pure virtual function call (_purecall)" }, { 0x2FFFFFFCu, "Invalid CRT parameter (_invalid_parameter)" },
            };
            for (auto& [code, name] : rows)
                expectEquals (CrashHandler::getExceptionCodeName (code), juce::String (name));

            const auto unknown = CrashHandler::getExceptionCodeName (0x12345678u);
            expect (unknown.contains ("12345678"), "Unknown code should show hex representation (got: " + unknown + ")");
            const auto zero = CrashHandler::getExceptionCodeName (0);
            expect (zero.contains ("Exception"), "Zero code should produce fallback (got: " + zero + ")");
            expectEquals (zero, juce::String ("Exception 0x00000000"));
        }
    }

    //==============================================================================
    void recordsOfOtherRuns()
    {
        const auto folder = crashTestMarker().getParentDirectory();
        folder.createDirectory();
        auto clearMarkers = [&folder]
        {
            for (auto& f : folder.findChildFiles (juce::File::findFiles, false, ".crash_pending*"))
                f.deleteFile();
        };

        beginTest ("A marker held by a live process is left alone: this process takes .crash_pending.<own pid>");
        {
            clearMarkers();
            writeCrashTestMarker ({});
            platform::OsAdvisoryLock otherProcess; // flock locks of two descriptors exclude each other
            expect (otherProcess.acquire (crashTestMarker()));
            otherProcess.release();
            expect (otherProcess.acquire (crashTestMarker()));

            CrashHandler::initialize();
            const auto own = folder.getChildFile (".crash_pending." + juce::String (platform::currentProcessId()));
            expect (platform::getHeldCrashMarker() == own, platform::getHeldCrashMarker().getFullPathName());
            expect (own.existsAsFile() && own.getSize() == 0);
            CrashHandler::shutdown();
            expect (! own.exists(), "the clean exit deletes its own file");
            expect (crashTestMarker().existsAsFile(), "and only its own");
            otherProcess.release();
            clearMarkers();
        }

        beginTest ("A kept record never overwrites an earlier one of the same pid");
        {
            clearMarkers();
            folder.getChildFile (".crash_pending.42").replaceWithText ("SORVEL_CRASH\nsignal:6\npid:42\ntime:1709900000\n");
            writeCrashTestMarker (crashTestBase);
            CrashHandler::initialize();
            CrashHandler::shutdown();
            expect (CrashInfo::parse (folder.getChildFile (".crash_pending.42").loadFileAsString()).signalNumber == 6);
            expect (CrashInfo::parse (folder.getChildFile (".crash_pending.42.1").loadFileAsString()).signalNumber == 11);
            clearMarkers();
        }

        beginTest ("findPendingCrashMarkers lists every non-empty, unlocked record and nothing else");
        {
            clearMarkers();
            for (auto name : { ".crash_pending", ".crash_pending.42", ".crash_pending.42.1", ".crash_pending.77", ".crash_pending.abc",
                               ".crash_pending.", ".crash_pending.1.2.3", "crash_pending.5" })
                folder.getChildFile (name).replaceWithText (crashTestBase);
            folder.getChildFile (".crash_pending.9").create(); // empty: a live or cleanly ended run

            platform::OsAdvisoryLock running;
            expect (running.acquire (folder.getChildFile (".crash_pending.77")), "a running process holds its marker");

            juce::StringArray names;
            for (auto& f : CrashReportStore::findPendingCrashMarkers())
                names.add (f.getFileName());
            expectEquals (names.joinIntoString (","), juce::String (".crash_pending,.crash_pending.42,.crash_pending.42.1"));

            running.release();
            folder.getChildFile ("crash_pending.5").deleteFile();
            clearMarkers();
        }
    }

    //==============================================================================
    void realRecordsOfAChildProcess()
    {
        const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName();
        auto childRoot = juce::File (juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TMPDIR", temp))
                             .getChildFile ("crash_child_" + juce::String (juce::Time::currentTimeMillis()));
        childRoot.createDirectory();
        const auto crashDumps = childRoot.getChildFile ("Application Support").getChildFile ("Sorvel").getChildFile ("CrashDumps");
        const AsyncSorvelSubprocess::Environment base { { "SORVEL_TEST_TMPDIR", childRoot.getFullPathName() },
                                                        { "XDG_CONFIG_HOME", childRoot.getChildFile ("config").getFullPathName() } };

        auto startChild = [&base] (AsyncSorvelSubprocess& child, const juce::String& mode)
        {
            auto env = base;
            env["SORVEL_CRASH_HANDLER_TEST_CHILD"] = mode;
            // Under AddressSanitizer its own SEGV handler would come before ours
            // and end the child with its report instead of our record.
            const auto sanitizerOptions = juce::SystemStats::getEnvironmentVariable ("ASAN_OPTIONS", {});
            env["ASAN_OPTIONS"] = sanitizerOptions + (sanitizerOptions.isEmpty() ? "" : ":") + "handle_segv=0";
            return child.start ({}, env) && child.waitForOutput ("CRASH-TEST-CHILD READY", 30000);
        };

        int firstPid = 0;
        beginTest ("A child killed with SIGSEGV leaves its record in .crash_pending");
        {
            AsyncSorvelSubprocess child;
            expect (startChild (child, "wait"), child.collectOutput());
            firstPid = child.getProcessId();
            expect (child.sendSignal (SIGSEGV));
            expect (child.waitForExit (30000));
            expectEquals (child.getExitCode(), 128 + SIGSEGV, "the signal still ends the process");

            const auto text = crashDumps.getChildFile (".crash_pending").loadFileAsString();
            expect (text.startsWith ("SORVEL_CRASH\n"), text);
            const auto info = CrashInfo::parse (text);
            expect (info.valid);
            expectEquals (info.signalNumber, SIGSEGV);
            expectEquals (info.pid, firstPid);
            expectEquals (info.appVersion, getVersionString());
            expect (text.contains ("\nversion:" + getVersionString() + "\n"));
            expectEquals (info.arch, juce::String ("x86_64"));
            expect (info.frameCount > 0 && (int) info.frames.size() == info.frameCount, text);
            expect (info.threadId != 0);
        }

        beginTest ("A real fault names the module, the crash address and the fault address");
        {
            AsyncSorvelSubprocess child;
            expect (startChild (child, "fault"));
            expect (child.waitForExit (30000));
            expectEquals (child.getExitCode(), 128 + SIGSEGV);

            const auto kept = crashDumps.getChildFile (".crash_pending." + juce::String (firstPid));
            expect (kept.existsAsFile(), "the first record moved aside, not erased");
            expectEquals (CrashInfo::parse (kept.loadFileAsString()).pid, firstPid);

            const auto info = CrashInfo::parse (crashDumps.getChildFile (".crash_pending").loadFileAsString());
            expect (info.valid);
            expectEquals (info.getDescription(), juce::String ("SIGSEGV (address not mapped)"));
            expect (info.hasFaultAddress && info.faultAddress == 0);
            expect (info.crashAddress != 0);
            expectEquals (info.moduleName, juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName());
            expect (! info.frames.empty() && info.frames[0] == info.crashAddress, "frame 0 is the faulting instruction");
        }

        beginTest ("An interrupted child exits with 130 and leaves no marker of its own; the records stay");
        {
            const auto before = crashDumps.getChildFile (".crash_pending").loadFileAsString();
            AsyncSorvelSubprocess child;
            expect (startChild (child, "wait"));
            expect (child.sendInterrupt());
            expect (child.waitForExit (30000));
            expectEquals (child.getExitCode(), 130);

            juce::StringArray names;
            for (auto& f : crashDumps.findChildFiles (juce::File::findFiles, false, ".crash_pending*"))
                names.add (f.getFileName());
            names.sort (false);
            expect (! names.contains (".crash_pending"), "its own empty marker is deleted on the clean exit");
            expectEquals (names.size(), 2, names.joinIntoString (","));

            bool unchanged = false;
            for (auto& f : crashDumps.findChildFiles (juce::File::findFiles, false, ".crash_pending.*"))
                unchanged = unchanged || f.loadFileAsString() == before;
            expect (unchanged, "the fault's record was moved aside unchanged");
        }

        childRoot.deleteRecursively();
    }
};

static CrashHandlerTests crashHandlerTests;

} // namespace sorvel::tests
