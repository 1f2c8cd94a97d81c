#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

namespace sorvel
{

/**
    Every per-file error of one headless batch run, with a category, a code
    read from the message, the time, a short thread number and a retry count.
    Turns them into a text report, a short summary and a JSON report.

    The batch processor and its per-file jobs add from worker threads while
    the reports may be built; every member that touches the entries takes the
    recursive lock (the JSON export counts per category while holding it).
    Never used on the audio thread (it allocates).
*/
class BatchProcessingErrorCollector
{
public:
    /** Codes derived from an error message; the names are errorCodeToString's. */
    enum ErrorCode : int
    {
        Unknown             = 0,
        FileNotFound        = 100,
        FileReadError       = 101,
        FileWriteError      = 102,
        DirectoryNotFound   = 103,
        PermissionDenied    = 104,
        DiskFull            = 105,
        UnsupportedFormat   = 200,
        InvalidSampleRate   = 201,
        InvalidBitDepth     = 202,
        InvalidChannelCount = 203,
        CorruptedFile       = 204,
        ProcessingFailed    = 300,
        NodeGraphError      = 301,
        RenderTimeout       = 302,
        MemoryExhausted     = 303,
        PluginLoadError     = 304,
        ResourceNotFound    = 400,
        PresetNotFound      = 401,
        InvalidArgument     = 500,
        MissingRequiredArg  = 501,
        ValueOutOfRange     = 502
    };

    struct ErrorEntry
    {
        juce::File sourceFile;
        juce::File targetFile;      ///< the empty file when the error has no output
        juce::String message;
        juce::String category;      ///< as given, or categorizeError (message) when given empty
        ErrorCode errorCode = Unknown;
        juce::Time timestamp;
        uint32_t threadId = 0;      ///< getCurrentThreadNumber of the adding thread
        int retryCount = 0;
        bool isRetryable = false;

        /** Two lines of the text report, without a final line end. */
        juce::String toString() const;
        juce::String getErrorCodeName() const { return errorCodeToString (errorCode); }
    };

    void addError (const juce::File& sourceFile, const juce::File& targetFile, const juce::String& message,
                   const juce::String& category);
    void addError (const juce::File& sourceFile, const juce::String& message, const juce::String& category);

    juce::Array<ErrorEntry> getAllErrors() const;
    juce::Array<ErrorEntry> getErrorsByCategory (const juce::String& category) const;
    juce::Array<ErrorEntry> getErrorsForFile (const juce::File& file) const;
    int getErrorCountByCategory (const juce::String& category) const;
    juce::Array<ErrorEntry> getRetryableErrors() const;

    /** Distinct categories, sorted case-sensitively. */
    juce::StringArray getCategories() const;
    /** Distinct source full paths, sorted case-sensitively. */
    juce::StringArray getAffectedFiles() const;

    void incrementRetryCount (const juce::File& file);
    /** The retry count of the file's first entry; 0 when it has none. */
    int getRetryCount (const juce::File& file) const;

    void clear();
    int getErrorCount() const noexcept { return errorCount.load(); }

    juce::String getSummary() const;
    juce::String generateReport() const;
    /** Writes generateReport through a temporary sibling and a rename; a
        failure is logged, the run goes on. */
    void exportToFile (const juce::File& file) const;
    /** One line of JSON: version, generatedAt, totalErrors, summary, errors. */
    juce::String exportToJson() const;
    /** Writes exportToJson as exportToFile writes the text report. */
    void exportToJsonFile (const juce::File& file) const;

    static juce::String categorizeError (const juce::String& message);
    static bool isFileSystemError (const juce::String& message);
    static bool isFormatError (const juce::String& message);
    static bool isProcessingError (const juce::String& message);
    static ErrorCode categorizeErrorCode (const juce::String& message);
    static juce::String errorCodeToString (ErrorCode code);
    static bool isRetryableError (ErrorCode code);
    /** A short, stable number for the calling thread, 0 to 9999. */
    static uint32_t getCurrentThreadNumber();

private:
    /** Copies of the entries the predicate keeps, in the order added. */
    template <typename Predicate>
    juce::Array<ErrorEntry> collectWhere (Predicate&& keep) const;

    juce::Array<ErrorEntry> errors;
    juce::CriticalSection lock;
    std::atomic<int> errorCount { 0 };
};

} // namespace sorvel
