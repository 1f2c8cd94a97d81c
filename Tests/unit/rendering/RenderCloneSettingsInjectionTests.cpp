#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/interfaces/SorvelCoreContext.h>
#include <sorvel_core/utils/ISettingsStore.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

namespace sorvel::tests
{
namespace
{
/** A settings store whose templates no default can produce. */
class CloneFakeSettingsStore final : public ISettingsStore
{
public:
    juce::String filenameTemplate { "CLONEPROOF_$filename" };
    juce::String pathTemplate { "CLONEPROOF/path" };

    juce::PropertiesFile* getUserSettings() override                 { return nullptr; }
    bool isInitialized() override                                     { return true; }
    bool saveSettings() override                                      { return false; }
    juce::String getDefaultFilenameTemplate() override                { return filenameTemplate; }
    juce::String getDefaultPathTemplate() override                    { return pathTemplate; }
    bool getSuppressLargeFileWarnings() override                      { return false; }
    void setSuppressLargeFileWarnings (bool) override                 {}
    juce::String getQuickRenderSuffix() override                      { return "_processed"; }
    bool getSuppressOverwriteWarning() override                       { return false; }
    void setSuppressOverwriteWarning (bool) override                  {}
    bool getQuickRenderOverwrite() override                           { return false; }
    bool isNodePaletteVisible() override                              { return true; }
    void setNodePaletteVisible (bool) override                        {}
    int getCrashReportMode() override                                 { return 0; }
    void setCrashReportMode (int) override                            {}
    int getWaveformColorMode() override                               { return 0; }
    void setWaveformColorMode (int) override                          {}
    juce::File getPresetDirectory() override                          { return {}; }
    void setPresetDirectory (const juce::File&) override              {}
    juce::Array<juce::File> getPresetDirectories() override           { return {}; }
    void setPresetDirectories (const juce::Array<juce::File>&) override {}
    bool addPresetDirectory (const juce::File&) override              { return false; }
    bool removePresetDirectory (const juce::File&) override           { return false; }
    int getBatchThreadCount() override                                { return 1; }
    void setBatchThreadCount (int) override                           {}
    void setDefaultFilenameTemplate (const juce::String&) override    {}
    void setDefaultPathTemplate (const juce::String&) override        {}
    int getConflictResolution() override                              { return 0; }
    void setConflictResolution (int) override                         {}
    int getCacheMaxSizeMB() override                                  { return 1024; }
    void setCacheMaxSizeMB (int) override                             {}
    bool getAutoOpenOutputFolder() override                           { return false; }
    void setAutoOpenOutputFolder (bool) override                      {}
    void setQuickRenderOverwrite (bool) override                      {}
    void setQuickRenderSuffix (const juce::String&) override          {}
    int getGuiFileWarningThresholdPercent() override                  { return 15; }
    void setGuiFileWarningThresholdPercent (int) override             {}
};

struct StrippedRenderClonePayload
{
    RenderClonePayload payload { {}, false, true };
    int removedCount = 0;
    bool success = false;
};

int removeRenderSettingsSubtrees (juce::ValueTree tree)
{
    int removed = 0;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (child.hasType ("RenderSettings"))
        {
            tree.removeChild (i, nullptr);
            ++removed;
        }
        else
            removed += removeRenderSettingsSubtrees (child);
    }
    return removed;
}

/** The payload without any "RenderSettings" element, so a loaded Output keeps the template its constructor read. */
StrippedRenderClonePayload stripRenderSettingsFromPayload (const RenderClonePayload& source)
{
    StrippedRenderClonePayload out;
    if (! source.state.isValid())
        return out;

    const auto preset = source.state.getProperty ("presetVar");
    if (! preset.isObject())
        return out;

    auto tree = jsonVarToValueTree (preset, 128);
    if (! tree.isValid())
        return out;

    out.removedCount = removeRenderSettingsSubtrees (tree);
    const auto back = valueTreeToJsonVar (tree, 128);
    if (! back.isObject())
        return out;

    out.payload.state = juce::ValueTree ("RenderClonePayload");
    out.payload.state.setProperty ("presetVar", back, nullptr);
    out.payload.isOfflineRenderClone = source.isOfflineRenderClone;
    out.payload.forceUnifiedInputPassthrough = source.forceUnifiedInputPassthrough;
    out.success = true;
    return out;
}

juce::String readActiveOutputFilenameTemplate (SorvelNodeGraph& graph)
{
    if (auto* output = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph.getNode (graph.getNodeRegistry().getActiveOutputNodeId())))
        return output->getRenderSettings().filenameTemplate;
    return {};
}

bool buildCloneSourceGraph (SorvelNodeGraph& graph)
{
    const auto input = graph.addNode ("Input", "Input", { 0.0, 0.0 });
    const auto output = graph.addNode ("Output", "Output", { 200.0, 0.0 });
    graph.getConnectionManager().connectNodes (input, 0, output, 0, -1);
    graph.setActiveOutputNode (output);
    return input != 0 && output != 0;
}
}

/** Where an Output node created inside a render clone takes its default
    file-name template from: the clone's core context, else the defaults. */
class RenderCloneSettingsInjectionTests : public SorvelUnitTest
{
public:
    RenderCloneSettingsInjectionTests() : SorvelUnitTest ("Render Clone Settings Injection", "Integration/RenderLifecycle") {}

    void runTest() override
    {
        TestEngineManager::getSharedEngine();

        beginTest ("Source graph WITH injected store reads the persisted template (ctor read)");
        {
            CloneFakeSettingsStore store;
            SorvelCoreContext context;
            context.settingsStore = &store;
            SorvelNodeGraph graph (NullUndoHost::instance(), &context);
            expect (buildCloneSourceGraph (graph), "Source nodes should be created");
            expectEquals (readActiveOutputFilenameTemplate (graph), juce::String ("CLONEPROOF_$filename"),
                          "Source output node ctor must read the injected store's filename template");
        }

        // The clone's Output can only take its template from its constructor:
        // the payload carries no "RenderSettings" that loading could apply.
        CloneFakeSettingsStore store;
        SorvelCoreContext context;
        context.settingsStore = &store;

        struct Case { const char* name; SorvelCoreContext* context; const char* expected; const char* message; };
        const Case cases[] = {
            { "GENUINE GATE: stripped payload + non-default clone context => injected template", &context, "CLONEPROOF_$filename",
              "The cloned output node must take the injected store's template in its constructor" },
            { "NEGATIVE CONTROL: stripped payload + null clone context => DefaultSettingsStore default", nullptr, "$filename",
              "Null-context clone must fall back to the DefaultSettingsStore filename template" },
        };

        for (const auto& k : cases)
        {
            beginTest (k.name);
            SorvelNodeGraph source (NullUndoHost::instance(), nullptr);
            buildCloneSourceGraph (source);

            const auto payload = source.createRenderClonePayload();
            expect (payload.isValid(), "Render clone payload should be valid");
            const auto stripped = stripRenderSettingsFromPayload (payload);
            expect (stripped.success, "RenderSettings strip should succeed");
            expectGreaterThan (stripped.removedCount, 0, "The Output node always saves a RenderSettings subtree to strip");

            auto clone = SorvelNodeGraph::buildOfflineRenderClone (stripped.payload, k.context);
            expect (clone != nullptr, "buildOfflineRenderClone should produce a clone");
            if (clone != nullptr)
                expectEquals (readActiveOutputFilenameTemplate (*clone), juce::String (k.expected), k.message);
        }
    }
};

static RenderCloneSettingsInjectionTests renderCloneSettingsInjectionTests;

} // namespace sorvel::tests
