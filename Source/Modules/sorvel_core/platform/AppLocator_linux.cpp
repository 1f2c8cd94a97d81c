#include "AppLocator.h"
#include "Folders.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel::platform
{
bool isExecutableFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;

    struct stat info {};
    const auto path = file.getFullPathName().toRawUTF8();
    return ::stat (path, &info) == 0 && S_ISREG (info.st_mode) && ::access (path, X_OK) == 0;
}

namespace
{
juce::File fromPathText (const juce::String& text)
{
    const auto trimmed = text.trim();
    return juce::File::isAbsolutePath (trimmed) ? juce::File (trimmed) : juce::File();
}
} // namespace

juce::File findLameExecutable (const juce::String& configuredPath)
{
    if (auto configured = fromPathText (configuredPath); isExecutableFile (configured))
        return configured;

    if (const char* env = std::getenv ("SORVEL_LAME_PATH"))
        if (auto fromEnvironment = fromPathText (juce::String::fromUTF8 (env)); isExecutableFile (fromEnvironment))
            return fromEnvironment;

    if (auto beside = executableFolder().getChildFile ("lame"); isExecutableFile (beside))
        return beside;

    if (const char* path = std::getenv ("PATH"))
    {
        for (auto& folder : juce::StringArray::fromTokens (juce::String::fromUTF8 (path), ":", {}))
        {
            if (auto dir = fromPathText (folder); dir != juce::File())
                if (auto candidate = dir.getChildFile ("lame"); isExecutableFile (candidate))
                    return candidate;
        }
    }

    return {};
}

} // namespace sorvel::platform
