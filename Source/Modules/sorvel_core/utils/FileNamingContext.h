#pragma once

#include <juce_core/juce_core.h>
#include <map>

namespace sorvel
{

/** What one output will be, as the output node works it out: the facts the
    render tokens ("${sample_rate}", "$duration", …) read. */
struct OutputRenderInfo
{
    double sampleRate = 0.0;
    int bitDepth = 0;
    int channelCount = 0;
    double durationSeconds = 0.0;
};

/** One output of one source file while its names are resolved. Carries the
    counter text from the folder template to the file-name template of the
    same output; belongs to the one job that names that output. */
struct FileNamingContext
{
    FileNamingContext (const juce::File& source, const juce::String& nodeName);

    /** Inserts only when the name is absent, so a value set earlier wins. */
    void addContextToken (const juce::String& name, const juce::String& value);

    /** Adds the render facts and, when the source exists, its dates and folder. */
    void buildFileContextTokens (const juce::File& source, const OutputRenderInfo& info);

    juce::File sourceFile;
    juce::String outputNodeName;
    juce::File sourceDirectory;
    std::map<juce::String, juce::String> contextTokens;
    bool isPreview = false;      ///< the counter is read, never advanced
    bool preserveSpaces = true;  ///< false: spaces in token values become '_'
};

} // namespace sorvel
