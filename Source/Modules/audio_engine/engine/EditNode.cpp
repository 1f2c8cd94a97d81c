#include "audio_engine/engine/EditNode.h"
#include "audio_engine/engine/Edit.h"
#include "audio_engine/engine/EditRenderGraph.h"

namespace audioengine
{

namespace
{
    std::atomic<size_t> nextEditNodeID { 1 };

    class EditNode final : public graph::Node
    {
    public:
        EditNode (std::unique_ptr<EditRenderGraph> g, ProcessState& state)
            : renderGraph (std::move (g)), processState (state), nodeID (nextEditNodeID++)
        {
        }

        ~EditNode() override
        {
            for (auto& plugin : renderGraph->getPlugins())
                EditRenderGraph::deinitialisePlugin (*plugin);
        }

        graph::NodeProperties getNodeProperties() override
        {
            return { true, false, renderGraph->getNumChannels(), 0, nodeID };
        }

        void prepareToPlay (const graph::PlaybackInitialisationInfo&) override
        {
            renderGraph->initialisePlugins (0.0);
            renderGraph->reset();
        }

        void process (ProcessContext& context) override
        {
            auto& state = processState.playHeadState;
            const bool playing = state.playHead.isPlaying();

            if (state.didPlayheadJump() || ! state.isContiguousWithPreviousBlock())
                renderGraph->reset();

            const auto& audio = context.buffers.audio;
            float* channels[16] = {};
            const auto numChannels = (int) juce::jmin (audio.getNumChannels(), (buffer::ChannelCount) 16);

            for (int c = 0; c < numChannels; ++c)
                channels[c] = audio.getChannel ((buffer::ChannelCount) c);

            const auto timelineStart = processState.getTimelineSampleRange().getStart();

            for (int done = 0; done < (int) context.numSamples;)
            {
                const auto num = juce::jmin ((int) context.numSamples - done, renderGraph->getBlockSize());
                renderGraph->render (timelineStart + done, num, playing, isRendering, channels, numChannels, done);
                done += num;
            }
        }

        bool isRendering = false;

    private:
        std::unique_ptr<EditRenderGraph> renderGraph;
        ProcessState& processState;
        const size_t nodeID;
    };
}

std::unique_ptr<graph::Node> createNodeForEdit (Edit& edit, const CreateNodeParams& params)
{
    if (params.sampleRate <= 0.0 || params.blockSize <= 0)
        return {};

    EditRenderGraph::Options options;
    options.sampleRate = params.sampleRate;
    options.blockSize = params.blockSize;
    options.blockingReads = params.forRendering || ! params.useBufferedReading;
    options.includeTrackPlugins = params.includePlugins;
    options.includeMasterPlugins = params.includeMasterPlugins;
    options.includeDisabledPlugins = params.includeBypassedPlugins;
    options.allowedClips = params.allowedClips;
    options.allowedTracks = params.allowedTracks;
    options.minimumChannels = 1;

    auto renderGraph = std::make_unique<EditRenderGraph> (edit, options);

    if (renderGraph->getNumClipPlayers() == 0)
        return {};

    auto node = std::make_unique<EditNode> (std::move (renderGraph), params.processState);
    node->isRendering = params.forRendering;
    return node;
}

} // namespace audioengine
