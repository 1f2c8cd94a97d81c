#include "FileNamingContext.h"

#include <cmath>

namespace sorvel
{

FileNamingContext::FileNamingContext (const juce::File& source, const juce::String& nodeName)
    : sourceFile (source), outputNodeName (nodeName), sourceDirectory (source.getParentDirectory())
{
    contextTokens["source"] = sourceDirectory.getFullPathName();
}

void FileNamingContext::addContextToken (const juce::String& name, const juce::String& value)
{
    contextTokens.emplace (name, value);
}

void FileNamingContext::buildFileContextTokens (const juce::File& source, const OutputRenderInfo& info)
{
    addContextToken ("sample_rate", juce::String ((juce::int64) info.sampleRate));
    addContextToken ("bit_depth", juce::String (info.bitDepth));

    const auto n = info.channelCount;
    addContextToken ("channels", n == 1 ? "mono" : n == 2 ? "stereo" : n <= 0 ? "unknown" : juce::String (n) + "ch");
    addContextToken ("channel_count", n > 0 ? juce::String (n) : juce::String());

    juce::String duration ("00-00");
    if (std::isfinite (info.durationSeconds) && info.durationSeconds > 0.0)
    {
        const auto s = (juce::int64) std::llround (info.durationSeconds);
        duration = juce::String::formatted ("%02lld-%02lld", (long long) (s / 60), (long long) (s % 60));
    }
    addContextToken ("duration", duration);

    if (source.existsAsFile())
    {
        const auto modified = source.getLastModificationTime().formatted ("%Y-%m-%d");
        const auto created = source.getCreationTime().formatted ("%Y-%m-%d");
        const auto parent = source.getParentDirectory().getFileName();
        for (auto prefix : { "source_", "" })
        {
            addContextToken (juce::String (prefix) + "file_modified", modified);
            addContextToken (juce::String (prefix) + "file_created", created);
            addContextToken (juce::String (prefix) + "parent_folder", parent);
        }
    }

    addContextToken ("file_size", {});
}

} // namespace sorvel
