#include "CloudStubDetector.h"
#include <mutex>

namespace sorvel::library
{
namespace
{
std::mutex& probeLock()
{
    static std::mutex lock;
    return lock;
}

std::function<bool (const juce::File&)>& probeHook()
{
    static std::function<bool (const juce::File&)> hook;
    return hook;
}
} // namespace

bool isCloudPlaceholderFile (const juce::File& file)
{
    {
        const std::lock_guard<std::mutex> guard (probeLock());
        if (auto& hook = probeHook())
            return hook (file);
    }

    // No recall-on-open / recall-on-data-access attributes exist here.
    return false;
}

void setCloudPlaceholderProbe (std::function<bool (const juce::File&)> probe)
{
    const std::lock_guard<std::mutex> guard (probeLock());
    probeHook() = std::move (probe);
}

} // namespace sorvel::library
