#pragma once

#include <audio_engine/audio_engine.h>

#include <memory>
#include <vector>

/**
    The small engine nodes the unified graph builder wraps a build into. Each
    carries the id the builder chose and reports it in its properties; none
    holds a lock or shared mutable state.
*/

/** The root of every unified graph: copies its input's output, owns its
    input and keeps extra nodes (an insert-mode buffer source) alive for the
    graph's lifetime. */
class SorvelUnifiedOutputNode final : public audioengine::graph::Node
{
public:
    SorvelUnifiedOutputNode (std::unique_ptr<audioengine::graph::Node> input, uint64_t nodeId);
    ~SorvelUnifiedOutputNode() override;

    /** Keeps a node alive as long as the graph without processing it through the graph. */
    void keepAlive (std::unique_ptr<audioengine::graph::Node> node);
    audioengine::graph::Node* getInput() const noexcept { return input.get(); }

    audioengine::graph::NodeProperties getNodeProperties() override;
    std::vector<audioengine::graph::Node*> getDirectInputNodes() override;
    bool isReadyToProcess() override;
    void process (ProcessContext& context) override;
    using audioengine::graph::Node::process;

private:
    std::unique_ptr<audioengine::graph::Node> input;
    const uint64_t ownNodeId;
    std::vector<std::unique_ptr<audioengine::graph::Node>> keptAlive;
};

/** Joins the source and the chain that reads from it into one owned unit and
    exposes the chain's output without copying. The chain goes first, so the
    nodes reading from the source never outlive it. */
class SeriesConnectionNode final : public audioengine::graph::Node
{
public:
    SeriesConnectionNode (std::unique_ptr<audioengine::graph::Node> source, std::unique_ptr<audioengine::graph::Node> chain, uint64_t nodeId);
    ~SeriesConnectionNode() override;

    AudioAndMidiBuffer getProcessedOutput() override;
    audioengine::graph::NodeProperties getNodeProperties() override;
    std::vector<audioengine::graph::Node*> getDirectInputNodes() override;
    bool isReadyToProcess() override;
    void process (ProcessContext&) override {}
    using audioengine::graph::Node::process;

private:
    std::unique_ptr<audioengine::graph::Node> source;
    std::unique_ptr<audioengine::graph::Node> chain;
    const uint64_t ownNodeId;
};

/** Serves a node the caller owns (an offline render's source) as the graph's
    source; destroying the graph leaves the wrapped node alone. */
class NonOwningEditSourceNode final : public audioengine::graph::Node
{
public:
    NonOwningEditSourceNode (audioengine::graph::Node* wrapped, uint64_t nodeId);

    audioengine::graph::NodeProperties getNodeProperties() override;
    std::vector<audioengine::graph::Node*> getDirectInputNodes() override;
    bool isReadyToProcess() override;
    void process (ProcessContext& context) override;
    using audioengine::graph::Node::process;

private:
    audioengine::graph::Node* const wrapped;
    const uint64_t ownNodeId;
};

/** Clears its output; a channel count of 0 or less becomes 2. */
class SilentNode final : public audioengine::graph::Node
{
public:
    SilentNode (int channels, uint64_t nodeId);

    audioengine::graph::NodeProperties getNodeProperties() override;
    bool isReadyToProcess() override { return true; }
    void process (ProcessContext& context) override;
    using audioengine::graph::Node::process;

private:
    const int numChannels;
    const uint64_t ownNodeId;
};
