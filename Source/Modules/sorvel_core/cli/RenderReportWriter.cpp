#include "RenderReportWriter.h"
#include "BatchExitCode.h"

#include <sorvel_core/utils/AtomicAudioFileWriter.h>

namespace sorvel
{

namespace
{
    juce::var renderReportFormat (const RenderReportWriter::FormatInfo& info)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("sampleRate", info.sampleRate);
        o->setProperty ("bitDepth", info.bitDepth);
        o->setProperty ("channels", info.channels);
        return juce::var (o);
    }
} // namespace

void RenderReportWriter::setSessionInfo (const juce::String& session, const juce::String& preset)
{
    sessionName = session;
    presetName = preset;
}

void RenderReportWriter::addParameterOverride (int nodeId, const juce::String& param, const juce::String& value)
{
    parameterOverrides.add ({ nodeId, param, value });
}

int RenderReportWriter::getTotalFiles() const noexcept
{
    return totalFiles >= 0 ? totalFiles : files.size();
}

int RenderReportWriter::countStatus (const char* status) const
{
    int n = 0;
    for (auto& f : files)
        if (f.status == status)
            ++n;
    return n;
}

int RenderReportWriter::getSucceededCount() const { return countStatus ("success"); }
int RenderReportWriter::getFailedCount() const { return countStatus ("failed"); }
int RenderReportWriter::getSkippedCount() const { return countStatus ("skipped"); }

int RenderReportWriter::getExitCode() const
{
    const int s = getSucceededCount(), f = getFailedCount(), k = getSkippedCount(), c = cancelledFiles;
    const int code = computeBatchExitCode (terminationCause, getTotalFiles(), s, f, k, c, false);

    // A run that recorded nothing (a dry run) is consistent; entries whose
    // status counts nowhere are not, or unknown statuses would pass as success.
    if (code == 0 && s + f + k + c == 0 && ! files.isEmpty())
        return 1;
    return code;
}

juce::var RenderReportWriter::buildReport() const
{
    auto* session = new juce::DynamicObject();
    session->setProperty ("name", sessionName);
    session->setProperty ("startTime", startTime.toISO8601 (true));
    session->setProperty ("endTime", endTime.toISO8601 (true));
    session->setProperty ("durationMs", (juce::int64) (endTime.toMilliseconds() - startTime.toMilliseconds()));
    session->setProperty ("sorvelVersion", sorvelVersion.isNotEmpty() ? sorvelVersion : juce::String ("unknown"));
    session->setProperty ("preset", presetName);

    auto* summary = new juce::DynamicObject();
    summary->setProperty ("totalFiles", getTotalFiles());
    summary->setProperty ("succeeded", getSucceededCount());
    summary->setProperty ("failed", getFailedCount());
    summary->setProperty ("skipped", getSkippedCount());
    summary->setProperty ("cancelled", cancelledFiles);
    summary->setProperty ("exitCode", getExitCode());

    juce::Array<juce::var> overrides;
    for (auto& p : parameterOverrides)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("nodeId", p.nodeId);
        o->setProperty ("param", p.param);
        o->setProperty ("value", p.value);
        overrides.add (juce::var (o));
    }

    juce::Array<juce::var> entries;
    for (auto& f : files)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("input", f.input);
        o->setProperty ("output", f.output);
        o->setProperty ("status", f.status);
        if (f.error.isNotEmpty())
            o->setProperty ("error", f.error);
        o->setProperty ("durationMs", (juce::int64) f.durationMs);
        o->setProperty ("inputSize", (juce::int64) f.inputSize);
        o->setProperty ("outputSize", (juce::int64) f.outputSize);
        o->setProperty ("inputFormat", renderReportFormat (f.inputFormat));
        o->setProperty ("outputFormat", renderReportFormat (f.outputFormat));
        o->setProperty ("peakLevelDb", (double) f.peakLevelDb);
        if (! f.warnings.isEmpty())
        {
            juce::Array<juce::var> warnings;
            for (auto& w : f.warnings)
                warnings.add (w);
            o->setProperty ("warnings", warnings);
        }
        entries.add (juce::var (o));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("session", juce::var (session));
    root->setProperty ("summary", juce::var (summary));
    root->setProperty ("parameterOverrides", overrides);
    root->setProperty ("files", entries);
    return juce::var (root);
}

bool RenderReportWriter::writeToFile (const juce::File& file) const
{
    return AtomicAudioFileWriter::writeTextFileAtomically (file, juce::JSON::toString (buildReport(), true, 15));
}

} // namespace sorvel
