#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/interfaces/IUnifiedGraphBuilder.h>

#include <memory>

class SorvelNodeGraph;

namespace sorvel
{

/** What a hosted plug-in node is made from: the plug-in description's XML
    text (element "PLUGIN"; empty for none) and the node's display name. */
struct PluginIdentifierDTO
{
    juce::String descriptionXml;
    juce::String displayName;
};

/**
    Makes the decorative visual nodes. A model-only graph has the stub that
    makes none; the graph's view installs the one that makes them.
*/
class INodeFactory
{
public:
    virtual ~INodeFactory() = default;

    /** The visual node of that type, or empty. Message thread. */
    virtual std::shared_ptr<SorvelNodes::SorvelNode> createVisualNode (const juce::String& type, uint32_t nodeId) = 0;

    /** True for the 14 visual type names (exact). Any thread. */
    virtual bool isVisualNodeType (const juce::String& type) const = 0;
};

/** The model-only visual node factory: knows the names, makes nothing. */
class StubNodeFactory final : public INodeFactory
{
public:
    /** The process-wide instance. */
    static StubNodeFactory& instance();

    std::shared_ptr<SorvelNodes::SorvelNode> createVisualNode (const juce::String&, uint32_t) override { return {}; }
    bool isVisualNodeType (const juce::String& type) const override;
};

/**
    Makes the nodes whose classes live with the audio engine bridge, so that
    the graph core does not depend on that module. Without an installed
    factory the graph uses one that makes nothing.
*/
class IEngineNodeFactory
{
public:
    virtual ~IEngineNodeFactory() = default;

    /** A hosted plug-in node, or empty. Message thread. */
    virtual std::shared_ptr<SorvelNodes::SorvelAudioNode> createExternalPluginNode (uint32_t nodeId, const PluginIdentifierDTO& plugin) = 0;

    /** A pitch-shift node, or empty. Message thread. */
    virtual std::shared_ptr<SorvelNodes::SorvelAudioNode> createPitchShiftNode (uint32_t nodeId) = 0;

    /** The unified graph builder for a graph, or empty. Message thread. */
    virtual std::unique_ptr<IUnifiedGraphBuilder> createUnifiedGraphBuilder (SorvelNodeGraph& graph) = 0;
};

/** The engine node factory of a graph when the bridge installed none. */
class NullEngineNodeFactory final : public IEngineNodeFactory
{
public:
    static NullEngineNodeFactory& instance();

    std::shared_ptr<SorvelNodes::SorvelAudioNode> createExternalPluginNode (uint32_t, const PluginIdentifierDTO&) override { return {}; }
    std::shared_ptr<SorvelNodes::SorvelAudioNode> createPitchShiftNode (uint32_t) override { return {}; }
    std::unique_ptr<IUnifiedGraphBuilder> createUnifiedGraphBuilder (SorvelNodeGraph&) override { return {}; }
};

} // namespace sorvel
