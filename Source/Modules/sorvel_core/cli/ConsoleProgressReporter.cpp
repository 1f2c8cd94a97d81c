#include "ConsoleProgressReporter.h"

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace sorvel
{

namespace
{
    constexpr const char* consoleGreen = "\x1b[32m";
    constexpr const char* consoleRed = "\x1b[31m";
    constexpr const char* consoleReset = "\x1b[0m";
    constexpr const char* consoleEraseLine = "\x1b[2K\r";
}

bool shouldUseConsoleColour (bool stdoutIsTerminal, const char* term, const char* noColour) noexcept
{
    return stdoutIsTerminal && term != nullptr && *term != 0 && std::strcmp (term, "dumb") != 0 && noColour == nullptr;
}

bool processConsoleSupportsColour()
{
    return shouldUseConsoleColour (::isatty (STDOUT_FILENO) == 1, std::getenv ("TERM"), std::getenv ("NO_COLOR"));
}

ConsoleProgressReporter::ConsoleProgressReporter (DisplayMode m)
    : ConsoleProgressReporter (m, std::cout, std::cerr, processConsoleSupportsColour())
{
}

ConsoleProgressReporter::ConsoleProgressReporter (DisplayMode m, std::ostream& o, std::ostream& e, bool colour)
    : mode (m), out (o), err (e), useColour (colour)
{
}

void ConsoleProgressReporter::log (const juce::String& text) const
{
    if (mirrorToLog.load())
        juce::Logger::writeToLog (text);
}

juce::String ConsoleProgressReporter::counter() const
{
    return "[" + juce::String (started.load()) + "/" + juce::String (totalFiles.load()) + "] ";
}

void ConsoleProgressReporter::clearLine()
{
    if (useColour)
        out << consoleEraseLine;
    else
        out << '\r' << std::string (80, ' ') << '\r';
    out.flush();
}

void ConsoleProgressReporter::startBatch()
{
    startTime = juce::Time::getCurrentTime();
    succeeded = 0;
    failed = 0;
    started = 0;
    if (mode == DisplayMode::Silent)
        return;
    const auto line = "Starting batch processing of " + juce::String (totalFiles.load()) + " files...";
    out << line << std::endl;
    log (line);
}

void ConsoleProgressReporter::processingStarted (const juce::File& source)
{
    const int n = ++started;
    const auto name = source.getFileName();
    {
        std::lock_guard<std::mutex> guard (fileStartTimesLock);
        fileStartTimes[name] = juce::Time::getCurrentTime();
    }
    if (mode == DisplayMode::Verbose)
    {
        clearLine();
        out << "[" << n << "/" << totalFiles.load() << "] Processing: " << name << std::endl;
    }
    else if (mode == DisplayMode::ProgressBar)
    {
        updateProgressLine (name, 0.0f);
    }
}

void ConsoleProgressReporter::processingProgress (const juce::File& source, float progress)
{
    if (mode == DisplayMode::ProgressBar)
        updateProgressLine (source.getFileName(), progress);
}

void ConsoleProgressReporter::processingCompleted (const juce::File& source, const juce::File& processed)
{
    ++succeeded;
    const auto name = source.getFileName();
    double duration = 0.0;
    {
        std::lock_guard<std::mutex> guard (fileStartTimesLock);
        if (auto it = fileStartTimes.find (name); it != fileStartTimes.end())
        {
            duration = (juce::Time::getCurrentTime() - it->second).inSeconds();
            fileStartTimes.erase (it);
        }
    }
    if (mode == DisplayMode::Verbose)
    {
        clearLine();
        out << counter() << (useColour ? consoleGreen : "") << "[OK] Completed: " << name << (useColour ? consoleReset : "")
            << " (" << formatDuration (duration) << ")" << std::endl;
        out << "  Output: " << processed.getFullPathName() << std::endl;
    }
    else if (mode == DisplayMode::ProgressBar)
    {
        updateProgressLine (name, 1.0f);
    }
}

void ConsoleProgressReporter::processingFailed (const juce::File& source, const juce::String& error)
{
    ++failed;
    const auto name = source.getFileName();
    {
        std::lock_guard<std::mutex> guard (fileStartTimesLock);
        fileStartTimes.erase (name);
    }
    if (mode == DisplayMode::Silent)
        return;
    clearLine();
    err << counter() << (useColour ? consoleRed : "") << "[FAIL] Failed: " << name << (useColour ? consoleReset : "") << std::endl;
    err << "  Error: " << error << std::endl;
    log (counter() + "[FAIL] Failed: " + name);
    log ("  Error: " + error);
}

void ConsoleProgressReporter::updateProgressLine (const juce::String& fileName, float progress)
{
    std::lock_guard<std::mutex> guard (progressLineLock);
    if (std::abs (progress - lastProgress) < 0.01f && fileName == lastFileName)
        return;
    lastProgress = progress;
    lastFileName = fileName;
    clearLine();

    std::string bar = "[";
    if (useColour)
        bar += consoleGreen;
    const int k = (int) (progress * 30.0f);
    for (int i = 0; i < 30; ++i)
        bar += i < k ? '=' : (i == k ? '>' : ' ');
    if (useColour)
        bar += consoleReset;
    bar += "]";

    const int finished = succeeded.load() + failed.load();
    const int total = totalFiles.load();
    const float overall = total > 0 ? ((float) finished + progress) / (float) total : 0.0f;
    out << "Processing " << counter() << bar << " " << (int) (progress * 100.0f) << "% " << fileName;
    if (showEta && finished > 0)
    {
        const auto eta = (double) (total - finished) * (getElapsedSeconds() / (double) finished);
        if (eta > 0.0)
            out << " (ETA: " << formatDuration (eta) << ")";
    }
    out << " | Overall: " << (int) (overall * 100.0f) << "%";
    out.flush();
}

void ConsoleProgressReporter::printSummary()
{
    if (mode == DisplayMode::Silent)
        return;
    clearLine();
    const auto seconds = getElapsedSeconds();
    writeSummary (out, useColour, succeeded.load(), failed.load(), seconds);
    if (mirrorToLog.load())
    {
        std::ostringstream plain;
        writeSummary (plain, false, succeeded.load(), failed.load(), seconds);
        juce::Logger::writeToLog (plain.str());
    }
}

void ConsoleProgressReporter::writeSummary (std::ostream& o, bool colour, int s, int f, double seconds) const
{
    const std::string rule (60, '-');
    o << "\n" << rule << "\n";
    o << "Batch processing completed:\n";
    o << "  Total files: " << totalFiles.load() << "\n";
    o << "  Successful: " << s;
    if (s > 0)
        o << " " << (colour ? consoleGreen : "") << "[OK]" << (colour ? consoleReset : "");
    o << "\n";
    if (f > 0)
        o << "  Failed: " << (colour ? consoleRed : "") << f << " [FAIL]" << (colour ? consoleReset : "") << "\n";
    o << "  Total time: " << formatDuration (seconds) << "\n";
    if (s > 0)
        o << "  Processing rate: " << std::fixed << std::setprecision (2) << (double) s / seconds << " files/sec\n";
    o << rule << std::endl;
}

double ConsoleProgressReporter::getElapsedSeconds() const
{
    return (double) (juce::Time::getCurrentTime().toMilliseconds() - startTime.toMilliseconds()) * 0.001;
}

double ConsoleProgressReporter::getEstimatedSecondsRemaining() const
{
    const int finished = succeeded.load() + failed.load();
    if (finished == 0)
        return 0.0;
    return (double) (totalFiles.load() - finished) * getElapsedSeconds() / (double) finished;
}

juce::String ConsoleProgressReporter::formatDuration (double x)
{
    if (x < 60.0)
        return juce::String (x, 1) + "s";
    if (x < 3600.0)
        return juce::String ((int) (x / 60.0)) + "m " + juce::String (((juce::int64) x) % 60) + "s";
    const auto h = (juce::int64) (x / 3600.0);
    return juce::String (h) + "h " + juce::String ((juce::int64) ((x - (double) h * 3600.0) / 60.0)) + "m";
}

juce::String ConsoleProgressReporter::formatFileSize (juce::int64 bytes)
{
    static const char* const units[] = { "B", "KB", "MB", "GB" };
    double value = (double) bytes;
    int index = 0;
    while (value >= 1024.0 && index < 3)
    {
        value /= 1024.0;
        ++index;
    }
    return juce::String (value, 2) + " " + units[index];
}

void ConsoleProgressReporter::printError (const juce::String& text)   { std::cerr << "ERROR: " << text << std::endl; }
void ConsoleProgressReporter::printWarning (const juce::String& text) { std::cerr << "WARNING: " << text << std::endl; }
void ConsoleProgressReporter::printInfo (const juce::String& text)    { std::cout << "INFO: " << text << std::endl; }

} // namespace sorvel
