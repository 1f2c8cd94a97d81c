#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace sorvel::tests
{

/** Keeps every log line written while it is installed (as the current
    logger, so the lines go nowhere else meanwhile), then puts the previous
    logger back. */
class LogLineCapture : public juce::Logger
{
public:
    LogLineCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogLineCapture() override { juce::Logger::setCurrentLogger (previous); }

    int countContaining (const juce::String& text) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int n = 0;
        for (auto& line : lines)
            n += line.contains (text) ? 1 : 0;
        return n;
    }

protected:
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.add (message);
    }

private:
    juce::Logger* previous;
    mutable std::mutex mutex;
    juce::StringArray lines;
};

} // namespace sorvel::tests
