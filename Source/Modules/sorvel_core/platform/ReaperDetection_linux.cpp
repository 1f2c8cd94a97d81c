#include "ReaperDetection.h"
#include "AppLocator.h"

#include <cstdlib>

namespace sorvel::platform
{

std::unique_ptr<ReaperDetection> ReaperDetection::createDefault()
{
    return ReaperDetectionLinux::fromEnvironment();
}

ReaperDetectionLinux::ReaperDetectionLinux (juce::String path, juce::Array<juce::File> places)
    : pathVariable (std::move (path)), installPlaces (std::move (places))
{
}

std::unique_ptr<ReaperDetectionLinux> ReaperDetectionLinux::fromEnvironment()
{
    const char* path = std::getenv ("PATH");
    return std::make_unique<ReaperDetectionLinux> (path != nullptr ? juce::String::fromUTF8 (path) : juce::String(),
                                                   defaultInstallPlaces());
}

juce::Array<juce::File> ReaperDetectionLinux::defaultInstallPlaces()
{
    return { juce::File ("/opt/REAPER/reaper"),
             juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("opt/REAPER/reaper") };
}

bool ReaperDetectionLinux::isValidCandidate (const juce::File& file)
{
    return file.getFileName() == "reaper" && isExecutableFile (file);
}

juce::File ReaperDetectionLinux::findReaperExecutable()
{
    if (cached != juce::File() && isValidCandidate (cached))
        return cached;

    juce::Array<juce::File> candidates;

    // Relative entries of PATH would depend on the current folder; only absolute ones count.
    for (auto& folder : juce::StringArray::fromTokens (pathVariable, ":", {}))
        if (juce::File::isAbsolutePath (folder.trim()))
            candidates.add (juce::File (folder.trim()).getChildFile ("reaper"));

    candidates.addArray (installPlaces);

    for (auto& candidate : candidates)
    {
        if (isValidCandidate (candidate))
        {
            cached = candidate;
            return cached;
        }
    }

    cached = juce::File();
    return {};
}

} // namespace sorvel::platform
