// One record per render whatever its end, and a failure bundle exactly for
// failures (fatal completions and escapes), telemetry on or off.

#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestSignalFiles.h"

#include <sorvel_engine_bridge/render/RenderTelemetryEmitter.h>

namespace sorvel::tests::render_telemetry_record_count
{

namespace
{
    int telemetryNonEmptyLines (const juce::File& f)
    {
        if (! f.existsAsFile())
            return 0;
        juce::StringArray lines;
        lines.addLines (f.loadFileAsString());
        int n = 0;
        for (const auto& l : lines)
            n += l.trim().isNotEmpty() ? 1 : 0;
        return n;
    }

    bool telemetryReports (const juce::String& text, bool success)
    {
        const juce::String v = success ? "true" : "false";
        return text.contains ("\"success\":" + v) || text.contains ("\"success\": " + v);
    }
}

class RenderTelemetryRecordCountTests : public SorvelUnitTest
{
public:
    RenderTelemetryRecordCountTests() : SorvelUnitTest ("RenderTelemetryRecordCount", "render-finalization") {}

    void runTest() override
    {
        enum class End { success, fatal, cancelled, escape };
        struct Case { const char* name; const char* prefix; const char* source; End end; bool telemetry; int records; bool bundle; bool recordSuccess; };
        const Case cases[] = {
            { "Exactly one telemetry record emitted on successful markComplete", "rtrc-success", "/tmp/rtrc-success.wav", End::success, true, 1, false, true },
            { "Exactly one telemetry record + failure bundle on Fatal markComplete", "rtrc-fatal", "/tmp/rtrc-fatal.wav", End::fatal, true, 1, true, false },
            { "Cancelled markComplete: one JSONL record, NO failure bundle", "rtrc-cancel", "/tmp/rtrc-cancel.wav", End::cancelled, true, 1, false, false },
            { "Exception-escape path (no markComplete) emits one record + writes bundle", "rtrc-escape", "/tmp/rtrc-escape.wav", End::escape, true, 1, true, false },
            { "Telemetry no-op when env var unset: no JSONL written, bundle still written on failure", "rtrc-noenv", "/tmp/rtrc-noenv.wav", End::fatal, false, 0, true, false },
        };

        for (const auto& c : cases)
        {
            beginTest (c.name);
            const auto records = createTestTempFileName (c.prefix, "jsonl");
            records.deleteFile();
            const auto path = records.getFullPathName();
            ScopedEnvironment env ({ { "SORVEL_RENDER_TELEMETRY", c.telemetry ? path.toRawUTF8() : nullptr } });

            const juce::Uuid id;
            const auto bundle = RenderTelemetryEmitter::failureBundleFileFor (id);
            bundle.deleteFile();
            {
                RenderTelemetryEmitter emitter (id, juce::File (c.source));
                expect (emitter.isEnabled() == c.telemetry, "telemetry switch");
                emitter.markPhase (RenderPhase::Entry, 1.0);
                emitter.markPhase (RenderPhase::GraphBuilt, 2.0);
                emitter.markPhase (RenderPhase::Entry, 3.0);
                switch (c.end)
                {
                    case End::success:   emitter.markComplete (true, {}); break;
                    case End::fatal:     emitter.markComplete (false, "Render finalization failed: <reason>"); break;
                    case End::cancelled: emitter.markComplete (false, "Cancelled"); break;
                    case End::escape:    break;
                }
            }

            const auto text = records.existsAsFile() ? records.loadFileAsString() : juce::String();
            expectEquals (telemetryNonEmptyLines (records), c.records, "records written");
            if (c.records > 0)
            {
                expect (telemetryReports (text, c.recordSuccess), "record success flag. Got: " + text);
                const auto record = juce::JSON::parse (text.trim());
                expect (record["source"]["path"].toString().startsWith ("hash:"), text);
                expect (record["source"]["path"].toString().endsWith (":" + juce::File (c.source).getFileName()), text);
                // A phase marked twice keeps its first place with the second value.
                auto* timings = record["phaseTimings"].getDynamicObject();
                expect (timings != nullptr && timings->getProperties().getName (0).toString() == "Entry"
                        && (double) timings->getProperty ("Entry") == 3.0, text);
            }
            if (c.end == End::escape)
                expect (text.contains ("exception escaped run()"), "Escape record MUST carry the diagnostic error message. Got: " + text);

            expect (bundle.existsAsFile() == c.bundle, "failure bundle at " + bundle.getFullPathName());
            if (c.bundle && bundle.existsAsFile())
            {
                const auto bundleText = bundle.loadFileAsString();
                expect (telemetryReports (bundleText, false), "Bundle MUST report success:false. Got: " + bundleText);
                if (c.end == End::fatal)
                    expect (bundleText.contains ("Render finalization failed"), bundleText);
            }
            bundle.deleteFile();
            records.deleteFile();
        }

        beginTest ("redactedPath hides the folders and keeps the file name");
        {
            expect (RenderTelemetryEmitter::redactedPath (juce::File()).isEmpty());
            const auto r = RenderTelemetryEmitter::redactedPath (juce::File ("/srv/private/customer/take.wav"));
            expect (r.startsWith ("hash:") && r.endsWith (":take.wav") && ! r.contains ("customer"), r);
        }
    }
};

static RenderTelemetryRecordCountTests renderTelemetryRecordCountTests;

} // namespace sorvel::tests::render_telemetry_record_count
