#include "ConsoleOutput.h"
#include <iostream>
#include <mutex>

namespace sorvel::app
{

namespace
{
std::mutex& consoleLock()
{
    static std::mutex m;
    return m;
}
} // namespace

void printLine (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (consoleLock());
    std::cout << text.toRawUTF8() << std::endl;
}

void printErrorLine (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (consoleLock());
    std::cout.flush();
    std::cerr << text.toRawUTF8() << std::endl;
}

void flushConsole()
{
    const std::lock_guard<std::mutex> lock (consoleLock());
    std::cout.flush();
    std::cerr.flush();
}

} // namespace sorvel::app
