#include "TapFanoutNode.h"

#include <algorithm>

using audioengine::graph::Node;
using TapView = audioengine::buffer::ChannelArrayView<float>;

namespace sorvel::graph
{

TapFanoutNode::TapFanoutNode (std::unique_ptr<Node> in, std::vector<Branch> b, uint64_t nodeId)
    : input (std::move (in)), branches (std::move (b)), ownNodeId (nodeId)
{
    if (input != nullptr)
        directInputs.push_back (input.get());

    for (auto& branch : branches)
        if (branch.usesResolvedSources)
            for (auto& slot : branch.slots)
                if (slot.resolved && slot.source != nullptr
                    && std::find (directInputs.begin(), directInputs.end(), slot.source) == directInputs.end())
                    directInputs.push_back (slot.source);
}

TapFanoutNode::~TapFanoutNode()
{
    branches.clear();
    input.reset();
}

uint64_t TapFanoutNode::makeNodeId() noexcept
{
    static std::atomic<uint32_t> counter { 0 };
    return nodeIdBase | (uint64_t) counter.fetch_add (1);
}

audioengine::graph::NodeProperties TapFanoutNode::getNodeProperties()
{
    audioengine::graph::NodeProperties props;
    if (input != nullptr)
        props = input->getNodeProperties();
    props.nodeID = (size_t) ownNodeId;
    return props;
}

bool TapFanoutNode::isReadyToProcess()
{
    return input == nullptr || input->hasProcessed();
}

void TapFanoutNode::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    tapBuffer.resize (maxTapChannels, (audioengine::buffer::FrameCount) std::max (1, info.blockSize));
    tapBuffer.clear();
    for (auto& branch : branches)
        if (branch.core != nullptr)
            branch.core->prepareProcessing (info.sampleRate, info.blockSize);
}

void TapFanoutNode::runCore (SorvelNodes::SorvelTapProcessingCore& core, const TapView& view) noexcept
{
    // A throwing tap loses its block; the audio path never notices.
    try
    {
        core.processBuffer (view);
    }
    catch (...) {}
}

void TapFanoutNode::feedCopy (Branch& branch, const TapView& signal, int channels, int numFrames) noexcept
{
    const auto chunk = (int) tapBuffer.getNumFrames();
    for (int start = 0; start < numFrames; start += chunk)
    {
        const auto n = std::min (chunk, numFrames - start);
        auto view = tapBuffer.getView().getChannelRange (0, (uint32_t) channels).getFrameRange (0, (uint32_t) n);
        for (int c = 0; c < channels; ++c)
        {
            if (c < (int) signal.getNumChannels())
                std::copy_n (signal.getChannel ((uint32_t) c) + start, n, view.getChannel ((uint32_t) c));
            else
                std::fill_n (view.getChannel ((uint32_t) c), n, 0.0f);
        }
        branch.core->setTapChannelCount (channels);
        runCore (*branch.core, view);
    }
}

void TapFanoutNode::feedResolvedBranch (Branch& branch, int numFrames) noexcept
{
    const auto channels = std::min ((int) tapBuffer.getNumChannels(), branch.channelCount);
    const auto chunk = (int) tapBuffer.getNumFrames();
    if (channels <= 0 || chunk <= 0)
        return;

    if (branch.channelCount > 0)
        branch.core->setTapChannelCount (branch.channelCount);

    for (int start = 0; start < numFrames; start += chunk)
    {
        const auto n = std::min (chunk, numFrames - start);
        auto view = tapBuffer.getView().getChannelRange (0, (uint32_t) channels).getFrameRange (0, (uint32_t) n);
        view.clear();
        for (int i = 0; i < channels; ++i)
        {
            auto& slot = branch.slots[(size_t) i];
            if (! slot.resolved || slot.source == nullptr || ! slot.source->hasProcessed() || slot.channel < 0)
                continue;
            auto src = slot.source->getProcessedOutput().audio;
            if (slot.channel >= (int) src.getNumChannels() || start >= (int) src.getNumFrames())
                continue;
            const auto frames = std::min (n, (int) src.getNumFrames() - start);
            std::copy_n (src.getChannel ((uint32_t) slot.channel) + start, frames, view.getChannel ((uint32_t) i));
        }
        runCore (*branch.core, view);
    }
}

void TapFanoutNode::process (ProcessContext& context)
{
    auto out = context.buffers.audio;
    context.buffers.midi.clear();

    const auto guard = createGenerationGuard();
    if (input == nullptr || (hasGenerationReaders() && ! guard.isValid()))
    {
        out.clear();
        return;
    }

    // Pass-through first: nothing below writes to the output.
    auto src = input->getProcessedOutput();
    const auto c = std::min (out.getNumChannels(), src.audio.getNumChannels());
    const auto n = std::min (out.getNumFrames(), src.audio.getNumFrames());
    out.clear();
    for (uint32_t ch = 0; ch < c; ++ch)
        std::copy_n (src.audio.getChannel (ch), n, out.getChannel (ch));
    context.buffers.midi.mergeFrom (src.midi);

    if (n == 0)
        return;

    const auto signal = out.getChannelRange (0, c).getFrameRange (0, n);
    for (auto& branch : branches)
    {
        if (branch.core == nullptr)
            continue;
        if (branch.usesResolvedSources)
            feedResolvedBranch (branch, (int) n);
        else if (c > 0)
            feedCopy (branch, branch.wholeBlock ? signal : TapView {}, std::min ((int) c, maxTapChannels), (int) n);
    }
}

} // namespace sorvel::graph
