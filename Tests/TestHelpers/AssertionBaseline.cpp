#include "AssertionBaseline.h"

namespace sorvel::tests
{

namespace
{
struct Entry
{
    const char* file;
    int line;
    const char* reason;
};

constexpr const char* ownTodo = "[Sorvel TODO: Task 7 triage]";
constexpr const char* juceTodo = "[JUCE core] TODO: triage in Task 7";
constexpr const char* engineTodo = "[engine layer] TODO: triage in Task 7";

// Kept in this order; the reasons document the entries, nothing reads them.
const Entry entries[] = {
    { "AudioFileCollectionModel", 641, "[Sorvel TODO: Task 7 triage -- fires in Models,Regression_PlayheadTimer,Thread_Safety]" },
    { "AudioSession", 2503, ownTodo },
    { "AudioSession", 2545, ownTodo },
    { "SorvelInputNode", 965, ownTodo },
    { "SorvelInputNode", 978, ownTodo },
    { "SorvelInputNode", 2367, ownTodo },
    { "SorvelNodeGraph", 529, ownTodo },
    { "SorvelNodeGraphSerialization", 321, ownTodo },
    { "SorvelNodeGraphUtilities", 277, ownTodo },
    { "SorvelPannerNode", 702, ownTodo },
    { "SorvelProcessorEditorNew", 149, ownTodo },
    { "DeferredDestructionQueue", 46, "[Sorvel TODO: HIGH -- fires 1056x in Critical_Fixes, likely stress-test hot path; Task 7]" },
    { "FileNamingUtility", 496, "[Sorvel TODO: HIGH -- fires 210x in Integration,Integration_ResourcePool,Thread_Safety; Task 7]" },
    { "FileNamingUtility", 631, ownTodo },
    { "InputFadeBridge", 666, ownTodo },
    { "PluginManager", 152, ownTodo },
    { "PluginManager", 981, ownTodo },
    { "PresetManager", 168, ownTodo },
    { "PresetManager", 178, ownTodo },
    { "PresetManager", 198, ownTodo },
    { "PresetManager", 234, ownTodo },
    { "PresetManager", 257, ownTodo },
    { "PresetManager", 461, ownTodo },
    { "PresetManager", 1086, ownTodo },
    { "PresetManager", 1341, ownTodo },
    { "PresetManager", 1353, ownTodo },
    { "PresetManager", 1376, ownTodo },
    { "PresetManager", 1413, ownTodo },
    { "PresetManager", 1736, "[Sorvel TODO: HIGH -- fires 667x in Audio_Rendering,Integration,Integration_Batch,Integration_Channels,Integration_Distortion; Task 7]" },
    { "PresetManager", 2101, ownTodo },
    { "RenderLifecycleController", 591, ownTodo },
    // Load-bearing: the RenderPipelineBuilder bypass regression suite checks
    // its own sink for this site instead of relying on this list.
    { "RenderPipelineBuilder", 95, "[Sorvel TODO: HIGH -- fires 327x across DI_Verification,Integration_Channels,Integration_CLI,Integration_Distortion,Integration_MultiOutput; the RenderPipelineBuilder Bypass Regression suite uses an in-test direct-sink check to detect pre-fix regressions independently of this baseline; Task 7]" },
    { "SafeNodePlayer", 561, ownTodo },
    { "WaveformDisplayComponent", 49, ownTodo },
    { "WaveformDisplayComponent", 122, ownTodo },
    { "juce_ArrayBase", 164, juceTodo },
    { "juce_AudioBlock", 381, juceTodo },
    { "juce_AudioThumbnail", 713, juceTodo },
    { "juce_ChangeBroadcaster", 51, juceTodo },
    { "juce_ChangeBroadcaster", 61, juceTodo },
    { "juce_Component", 325, juceTodo },
    { "juce_Component", 843, juceTodo },
    { "juce_Component", 1198, juceTodo },
    { "juce_Component", 1658, juceTodo },
    { "juce_Component", 2065, juceTodo },
    { "juce_Component", 2116, juceTodo },
    { "juce_Component", 2132, juceTodo },
    { "juce_Component", 2744, juceTodo },
    { "juce_Component", 2752, juceTodo },
    { "juce_Desktop", 256, juceTodo },
    { "juce_Desktop", 263, juceTodo },
    { "juce_File", 186, juceTodo },
    { "juce_File", 219, juceTodo },
    { "juce_MathsFunctions", 524, juceTodo },
    { "juce_MessageManager_mac", 386, juceTodo },
    { "juce_NormalisableRange", 265, juceTodo },
    // The non-ASCII text check of JUCE 7.0.5 (line 327 in later JUCE versions).
    { "juce_String", 315, "[JUCE core] TODO: triage in Task 7 (first observed in RenderPipelineBuilder Bypass Regression; not in original full-suite seed run)" },
    { "juce_Timer", 386, juceTodo },
    { "juce_ValueTree", 777, juceTodo },
    { "juce_WavAudioFormat", 1154, juceTodo },
    { "juce_WeakReference", 182, juceTodo },
    { "AudioClipBase", 1050, engineTodo },
    { "AudioTrack", 830, engineTodo },
    { "Clip", 646, engineTodo },
    { "DeviceManager", 1773, engineTodo },
    { "EditItem", 133, engineTodo },
    { "EditPlaybackContext", 542, engineTodo },
    { "Engine", 259, engineTodo },
    { "PluginList", 212, engineTodo },
    { "PluginList", 282, engineTodo },
};

juce::String siteName (const juce::String& file)
{
    return juce::File::createFileWithoutCheckingPath (file.replaceCharacter ('\\', '/')).getFileNameWithoutExtension();
}
} // namespace

bool AssertionBaseline::isBaselined (const juce::String& file, int line)
{
    const auto name = siteName (file);
    if (name.isEmpty())
        return false;

    for (auto& e : entries)
        if (e.line == line && name.equalsIgnoreCase (e.file))
            return true;

    return false;
}

int AssertionBaseline::allowlistSize()
{
    return (int) std::size (entries);
}

std::vector<AssertionLocation> collectUnexpectedAssertions (const sorvel::AssertionSink& sink,
                                                           const std::vector<AssertionLocation>& expected)
{
    std::vector<AssertionLocation> result;

    for (auto& a : sink.getCapturedAssertions())
    {
        if (AssertionBaseline::isBaselined (a.file, a.line))
            continue;

        const bool announced = std::any_of (expected.begin(), expected.end(), [&] (const AssertionLocation& e)
        {
            return e.line == a.line && e.file.equalsIgnoreCase (a.file);
        });

        if (! announced)
            result.push_back (a);
    }

    return result;
}

} // namespace sorvel::tests
