#include "AssertionSink.h"

namespace sorvel
{

namespace
{
const juce::String assertionPrefix ("JUCE Assertion failure in ");

/** Reaches a logger's protected logMessage without installing it. */
struct LoggerAccess : juce::Logger
{
    static void write (juce::Logger& logger, const juce::String& line)
    {
        (logger.*(&LoggerAccess::logMessage)) (line);
    }
};
}

AssertionSink::AssertionSink() : chained (juce::Logger::getCurrentLogger()) {}

AssertionSink::~AssertionSink()
{
    if (juce::Logger::getCurrentLogger() == this)
        juce::Logger::setCurrentLogger (chained);

    forwardPending();
}

std::optional<AssertionSink::CapturedAssertion> AssertionSink::parseAssertion (const juce::String& text)
{
    if (! text.startsWith (assertionPrefix))
        return std::nullopt;

    const int colon = text.lastIndexOfChar (':');
    if (colon < assertionPrefix.length())
        return std::nullopt;

    CapturedAssertion a;
    a.file = text.substring (assertionPrefix.length(), colon);
    a.line = text.substring (colon + 1).getIntValue();

    if (a.file.isEmpty() || a.line <= 0)
        return std::nullopt;

    return a;
}

void AssertionSink::logMessage (const juce::String& message)
{
    if (auto a = parseAssertion (message))
    {
        const std::lock_guard<std::mutex> lock (captureLock);
        captured.push_back (std::move (*a));
    }

    if (chained != nullptr)
    {
        const std::lock_guard<std::mutex> lock (forwardLock);
        pending.add (message);
    }
}

void AssertionSink::forwardPending()
{
    if (chained == nullptr)
        return;

    const std::lock_guard<std::mutex> order (forwardOrderLock);

    juce::StringArray lines;
    {
        const std::lock_guard<std::mutex> lock (forwardLock);
        lines.swapWith (pending);
    }

    if (lines.isEmpty())
        return;

    // Written to the chained logger directly: making it the current logger
    // for a moment would let another thread's line (an assertion, say)
    // bypass this sink unrecorded.
    for (auto& l : lines)
        LoggerAccess::write (*chained, l);
}

std::vector<AssertionSink::CapturedAssertion> AssertionSink::drain()
{
    forwardPending();

    std::vector<CapturedAssertion> out;
    const std::lock_guard<std::mutex> lock (captureLock);
    out.swap (captured);
    return out;
}

std::vector<AssertionSink::CapturedAssertion> AssertionSink::getCapturedAssertions() const
{
    const std::lock_guard<std::mutex> lock (captureLock);
    return captured;
}

int AssertionSink::getCaptureCount() const
{
    const std::lock_guard<std::mutex> lock (captureLock);
    return (int) captured.size();
}

} // namespace sorvel
