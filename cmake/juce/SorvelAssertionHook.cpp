#include <juce_core/juce_core.h>

std::atomic<int>& sorvelAssertionCounter() noexcept
{
    static std::atomic<int> counter { 0 };
    return counter;
}

void sorvelLogAssertion (const char* file, int line) noexcept
{
    sorvelAssertionCounter().fetch_add (1);

    try
    {
        if (juce::Logger::getCurrentLogger() == nullptr)
            return;

        juce::String message ("JUCE Assertion failure in ");
        message << juce::File::createFileWithoutCheckingPath (juce::CharPointer_UTF8 (file)).getFileName()
                << ":" << line;
        juce::Logger::writeToLog (message);
    }
    catch (...)
    {
        // An assertion report never throws into the asserting code.
    }
}
