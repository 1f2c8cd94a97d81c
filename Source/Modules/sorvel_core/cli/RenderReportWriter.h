#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace sorvel
{

/** The facts of one command-line batch run, written as the JSON render
    report that --render-report asks for. A plain value object: it gathers
    what it is given and works out counts, the total and the exit code on
    demand. Not thread-safe; one run fills one writer. */
class RenderReportWriter
{
public:
    /** The batch processor's termination causes, numbered as it numbers them. */
    enum class TerminationCause { Completed = 0, Cancelled = 1, FailFast = 2, Fatal = 3, ConfigError = 4 };

    struct FormatInfo
    {
        double sampleRate = 0.0;
        int bitDepth = 0;
        int channels = 0;
    };

    struct FileResult
    {
        juce::String input, output;
        juce::String status;    ///< "success", "failed" or "skipped"; other texts are written but counted nowhere
        juce::String error;     ///< written only when not empty
        int64_t durationMs = 0;
        int64_t inputSize = 0;
        int64_t outputSize = 0;
        FormatInfo inputFormat, outputFormat;
        float peakLevelDb = 0.0f;
        juce::StringArray warnings; ///< written only when not empty
    };

    void setSessionInfo (const juce::String& sessionName, const juce::String& presetName);
    void setSorvelVersion (const juce::String& version) { sorvelVersion = version; }
    void setStartTime (juce::Time time) { startTime = time; }
    void setEndTime (juce::Time time) { endTime = time; }
    /** Pins the total; below 0 the number of file results is used. */
    void setTotalFiles (int total) { totalFiles = total; }
    void setCancelledFiles (int count) { cancelledFiles = count; }
    void setCancelledCount (int count) { setCancelledFiles (count); }
    void setTerminationCause (int cause) { terminationCause = cause; }
    void setTerminationCause (TerminationCause cause) { terminationCause = (int) cause; }

    void addParameterOverride (int nodeId, const juce::String& param, const juce::String& value);
    void addFileResult (const FileResult& result) { files.add (result); }

    /** The pinned total, else the number of file results. */
    int getTotalFiles() const noexcept;
    /** Entries whose status is exactly "success", "failed", "skipped". */
    int getSucceededCount() const;
    int getFailedCount() const;
    int getSkippedCount() const;
    int getSuccessCount() const { return getSucceededCount(); }
    int getFailureCount() const { return getFailedCount(); }

    /** 2 for a configuration error or an empty run, 130 when cancelled, 1
        for a fail-fast or fatal stop, else 0 when nothing failed and the
        entries account for the total (or none was recorded), 1 otherwise. */
    int getExitCode() const;

    /** The report: "session", "summary", "parameterOverrides", "files". */
    juce::var buildReport() const;
    juce::var toJson() const { return buildReport(); }

    /** Writes the report as one line of JSON through a temporary sibling and
        a rename; the folder must exist. False when it could not be written. */
    bool writeToFile (const juce::File& file) const;

private:
    struct ParameterOverride
    {
        int nodeId = 0;
        juce::String param, value;
    };

    int countStatus (const char* status) const;

    juce::String sessionName, presetName, sorvelVersion;
    juce::Time startTime { 0 }, endTime { 0 };
    int cancelledFiles = 0;
    int totalFiles = -1;
    int terminationCause = 0;
    juce::Array<ParameterOverride> parameterOverrides;
    juce::Array<FileResult> files;
};

} // namespace sorvel
