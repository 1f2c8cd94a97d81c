#include "BatchProcessingErrorCollector.h"

#include <sorvel_core/utils/AtomicAudioFileWriter.h>
#include <sorvel_core/utils/JsonWriter.h>
#include <sorvel_core/utils/SharedDirectoryCreation.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <initializer_list>
#include <sstream>
#include <thread>

namespace sorvel
{

namespace
{
bool errorCollectorHasAny (const juce::String& lowerText, std::initializer_list<const char*> keywords)
{
    for (auto* keyword : keywords)
        if (lowerText.contains (keyword))
            return true;
    return false;
}

void errorCollectorWriteReport (const juce::File& file, const juce::String& text, const char* failureText)
{
    (void) createDirectoryShared (file.getParentDirectory());
    if (! AtomicAudioFileWriter::writeTextFileAtomically (file, text))
        logLine (LogLevelError, "BatchErrors", juce::String (failureText) + file.getFullPathName());
}
} // namespace

//==============================================================================
juce::String BatchProcessingErrorCollector::ErrorEntry::toString() const
{
    juce::String line = "[" + timestamp.toString (false, true, true, true) + "] ";
    if (threadId != 0)
        line << "[Thread " << (int) threadId << "] ";
    if (errorCode != Unknown)
        line << "[" << getErrorCodeName() << "] ";
    line << "File: " << sourceFile.getFileName();
    if (targetFile != juce::File())
        line << " -> " << targetFile.getFileName();
    line << "\n  Error: " << message;
    if (retryCount > 0)
        line << " (retries: " << retryCount << ")";
    return line;
}

//==============================================================================
void BatchProcessingErrorCollector::addError (const juce::File& sourceFile, const juce::File& targetFile,
                                              const juce::String& message, const juce::String& category)
{
    ErrorEntry entry;
    entry.sourceFile = sourceFile;
    entry.targetFile = targetFile;
    entry.message = message;
    entry.category = category.isNotEmpty() ? category : categorizeError (message);
    entry.errorCode = categorizeErrorCode (message);
    entry.timestamp = juce::Time::getCurrentTime();
    entry.threadId = getCurrentThreadNumber();
    entry.isRetryable = isRetryableError (entry.errorCode);

    {
        const juce::ScopedLock sl (lock);
        errors.add (std::move (entry));
    }
    ++errorCount;
}

void BatchProcessingErrorCollector::addError (const juce::File& sourceFile, const juce::String& message,
                                              const juce::String& category)
{
    addError (sourceFile, juce::File(), message, category);
}

juce::Array<BatchProcessingErrorCollector::ErrorEntry> BatchProcessingErrorCollector::getAllErrors() const
{
    const juce::ScopedLock sl (lock);
    return errors;
}

template <typename Predicate>
juce::Array<BatchProcessingErrorCollector::ErrorEntry> BatchProcessingErrorCollector::collectWhere (Predicate&& keep) const
{
    const juce::ScopedLock sl (lock);
    juce::Array<ErrorEntry> result;
    for (auto& entry : errors)
        if (keep (entry))
            result.add (entry);
    return result;
}

juce::Array<BatchProcessingErrorCollector::ErrorEntry>
BatchProcessingErrorCollector::getErrorsByCategory (const juce::String& category) const
{
    return collectWhere ([&category] (const ErrorEntry& e) { return e.category == category; });
}

juce::Array<BatchProcessingErrorCollector::ErrorEntry>
BatchProcessingErrorCollector::getErrorsForFile (const juce::File& file) const
{
    return collectWhere ([&file] (const ErrorEntry& e) { return e.sourceFile == file; });
}

int BatchProcessingErrorCollector::getErrorCountByCategory (const juce::String& category) const
{
    return getErrorsByCategory (category).size();
}

juce::Array<BatchProcessingErrorCollector::ErrorEntry> BatchProcessingErrorCollector::getRetryableErrors() const
{
    return collectWhere ([] (const ErrorEntry& e) { return e.isRetryable; });
}

juce::StringArray BatchProcessingErrorCollector::getCategories() const
{
    const juce::ScopedLock sl (lock);
    juce::StringArray categories;
    for (auto& entry : errors)
        categories.addIfNotAlreadyThere (entry.category, false);
    categories.sort (false);
    return categories;
}

juce::StringArray BatchProcessingErrorCollector::getAffectedFiles() const
{
    const juce::ScopedLock sl (lock);
    juce::StringArray files;
    for (auto& entry : errors)
        files.addIfNotAlreadyThere (entry.sourceFile.getFullPathName(), false);
    files.sort (false);
    return files;
}

void BatchProcessingErrorCollector::incrementRetryCount (const juce::File& file)
{
    const juce::ScopedLock sl (lock);
    for (auto& entry : errors)
        if (entry.sourceFile == file)
            ++entry.retryCount;
}

int BatchProcessingErrorCollector::getRetryCount (const juce::File& file) const
{
    const juce::ScopedLock sl (lock);
    for (auto& entry : errors)
        if (entry.sourceFile == file)
            return entry.retryCount;
    return 0;
}

void BatchProcessingErrorCollector::clear()
{
    const juce::ScopedLock sl (lock);
    errors.clear();
    errorCount = 0;
}

//==============================================================================
juce::String BatchProcessingErrorCollector::getSummary() const
{
    const int total = errorCount.load();
    if (total == 0)
        return "No errors occurred during processing.";

    const juce::ScopedLock sl (lock);
    juce::String summary = "Total errors: " + juce::String (total) + "\n";
    const auto categories = getCategories();
    if (categories.size() >= 2)
    {
        summary << "\nErrors by category:\n";
        for (auto& category : categories)
            summary << "  " << category << ": " << getErrorCountByCategory (category) << "\n";
    }
    summary << "\nAffected files: " << getAffectedFiles().size();
    return summary;
}

juce::String BatchProcessingErrorCollector::generateReport() const
{
    const int total = errorCount.load();
    if (total == 0)
        return "No errors to report.";

    const juce::ScopedLock sl (lock);
    juce::String report = "=== Batch Processing Error Report ===\n";
    report << "Generated: " << juce::Time::getCurrentTime().toString (true, true, true, false) << "\n";
    report << "Total errors: " << total << "\n\n";

    for (auto& category : getCategories())
    {
        const auto entries = getErrorsByCategory (category);
        if (entries.isEmpty())
            continue;
        report << "--- " << category << " Errors (" << entries.size() << ") ---\n";
        for (auto& entry : entries)
            report << entry.toString() << "\n";
        report << "\n";
    }
    return report;
}

void BatchProcessingErrorCollector::exportToFile (const juce::File& file) const
{
    errorCollectorWriteReport (file, generateReport(), "Failed to export error log to: ");
}

juce::String BatchProcessingErrorCollector::exportToJson() const
{
    const juce::ScopedLock sl (lock);

    auto* root = new juce::DynamicObject();
    root->setProperty ("version", "1.0");
    root->setProperty ("generatedAt", juce::Time::getCurrentTime().toISO8601 (true));
    root->setProperty ("totalErrors", errorCount.load());

    auto* summary = new juce::DynamicObject();
    for (auto& category : getCategories())
        summary->setProperty (category.removeCharacters (" "), getErrorCountByCategory (category));
    root->setProperty ("summary", juce::var (summary));

    juce::Array<juce::var> list;
    for (auto& entry : errors)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("sourceFile", entry.sourceFile.getFullPathName());
        if (entry.targetFile != juce::File())
            item->setProperty ("targetFile", entry.targetFile.getFullPathName());
        item->setProperty ("message", entry.message);
        item->setProperty ("category", entry.category);
        item->setProperty ("errorCode", (int) entry.errorCode);
        item->setProperty ("errorCodeName", entry.getErrorCodeName());
        item->setProperty ("timestamp", entry.timestamp.toISO8601 (true));
        item->setProperty ("threadId", (int) entry.threadId);
        item->setProperty ("retryCount", entry.retryCount);
        item->setProperty ("isRetryable", entry.isRetryable);
        list.add (juce::var (item));
    }
    root->setProperty ("errors", list);

    return json::toString (juce::var (root), json::Spacing::none, 15);
}

void BatchProcessingErrorCollector::exportToJsonFile (const juce::File& file) const
{
    errorCollectorWriteReport (file, exportToJson(), "Failed to export JSON error log to: ");
}

//==============================================================================
bool BatchProcessingErrorCollector::isFileSystemError (const juce::String& message)
{
    const auto lower = message.toLowerCase();
    if (errorCollectorHasAny (lower, { "disk full", "no space", "out of space" }))
        return true;
    return lower.contains ("file")
        && errorCollectorHasAny (lower, { "not found", "does not exist", "invalid", "permission", "access denied", "directory" });
}

bool BatchProcessingErrorCollector::isFormatError (const juce::String& message)
{
    return errorCollectorHasAny (message.toLowerCase(),
                                 { "format", "sample rate", "bit depth", "channel", "codec", "unsupported" });
}

bool BatchProcessingErrorCollector::isProcessingError (const juce::String& message)
{
    return errorCollectorHasAny (message.toLowerCase(), { "process", "render", "graph", "node", "clip", "track" });
}

juce::String BatchProcessingErrorCollector::categorizeError (const juce::String& message)
{
    if (isFileSystemError (message)) return "File System";
    if (isFormatError (message))     return "Format";
    if (isProcessingError (message)) return "Processing";
    return "Unknown";
}

BatchProcessingErrorCollector::ErrorCode BatchProcessingErrorCollector::categorizeErrorCode (const juce::String& message)
{
    const auto m = message.toLowerCase();
    const auto has = [&m] (std::initializer_list<const char*> keys) { return errorCollectorHasAny (m, keys); };

    // First rule that holds wins: the order settles messages that name two things.
    if (has ({ "not found", "does not exist" }))                               return FileNotFound;
    if (has ({ "permission", "access denied" }))                               return PermissionDenied;
    if (has ({ "disk full", "no space", "out of space" }))                     return DiskFull;
    if (has ({ "directory" }) && has ({ "not found", "invalid" }))             return DirectoryNotFound;
    if (has ({ "read" }) && has ({ "error" }))                                 return FileReadError;
    if (has ({ "write" }) && has ({ "error" }))                                return FileWriteError;
    if (has ({ "unsupported format", "unknown format" }))                      return UnsupportedFormat;
    if (has ({ "sample rate" }) && has ({ "invalid", "unsupported" }))         return InvalidSampleRate;
    if (has ({ "bit depth" }) && has ({ "invalid", "unsupported" }))           return InvalidBitDepth;
    if (has ({ "channel" }) && has ({ "invalid", "unsupported", "mismatch" })) return InvalidChannelCount;
    if (has ({ "corrupt", "damaged", "malformed" }))                           return CorruptedFile;
    if (has ({ "timeout", "timed out" }))                                      return RenderTimeout;
    if (has ({ "memory", "out of memory", "allocation" }))                     return MemoryExhausted;
    if (has ({ "plugin" }) && has ({ "load", "failed" }))                      return PluginLoadError;
    if (has ({ "graph", "node" }))                                             return NodeGraphError;
    if (has ({ "process", "render" }))                                         return ProcessingFailed;
    if (has ({ "preset" }) && has ({ "not found", "missing" }))                return PresetNotFound;
    if (has ({ "invalid argument", "invalid parameter" }))                     return InvalidArgument;
    if (has ({ "missing" }) && has ({ "required", "argument" }))               return MissingRequiredArg;
    if (has ({ "out of range", "range" }))                                     return ValueOutOfRange;
    return Unknown;
}

juce::String BatchProcessingErrorCollector::errorCodeToString (ErrorCode code)
{
    switch (code)
    {
        case FileNotFound:        return "FILE_NOT_FOUND";
        case FileReadError:       return "FILE_READ_ERROR";
        case FileWriteError:      return "FILE_WRITE_ERROR";
        case DirectoryNotFound:   return "DIRECTORY_NOT_FOUND";
        case PermissionDenied:    return "PERMISSION_DENIED";
        case DiskFull:            return "DISK_FULL";
        case UnsupportedFormat:   return "UNSUPPORTED_FORMAT";
        case InvalidSampleRate:   return "INVALID_SAMPLE_RATE";
        case InvalidBitDepth:     return "INVALID_BIT_DEPTH";
        case InvalidChannelCount: return "INVALID_CHANNEL_COUNT";
        case CorruptedFile:       return "CORRUPTED_FILE";
        case ProcessingFailed:    return "PROCESSING_FAILED";
        case NodeGraphError:      return "NODE_GRAPH_ERROR";
        case RenderTimeout:       return "RENDER_TIMEOUT";
        case MemoryExhausted:     return "MEMORY_EXHAUSTED";
        case PluginLoadError:     return "PLUGIN_LOAD_ERROR";
        case ResourceNotFound:    return "RESOURCE_NOT_FOUND";
        case PresetNotFound:      return "PRESET_NOT_FOUND";
        case InvalidArgument:     return "INVALID_ARGUMENT";
        case MissingRequiredArg:  return "MISSING_REQUIRED_ARG";
        case ValueOutOfRange:     return "VALUE_OUT_OF_RANGE";
        case Unknown:
        default:                  return "UNKNOWN";
    }
}

bool BatchProcessingErrorCollector::isRetryableError (ErrorCode code)
{
    // Only what may pass on a second try: transient I/O, space, time and memory.
    return code == FileReadError || code == FileWriteError || code == DiskFull
        || code == RenderTimeout || code == MemoryExhausted;
}

uint32_t BatchProcessingErrorCollector::getCurrentThreadNumber()
{
    std::ostringstream idText;
    idText << std::this_thread::get_id();
    const auto text = idText.str();

    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text)
    {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return (uint32_t) (hash % 10000u);
}

} // namespace sorvel
