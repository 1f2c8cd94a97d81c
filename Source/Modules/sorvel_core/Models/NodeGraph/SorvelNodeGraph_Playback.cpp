// Playback preparation and block processing: the audio-thread entry of the graph.

#include "SorvelNodeGraph.h"
#include "GraphGenerationManager.h"
#include "LatencyCalculator.h"

#include <sorvel_core/Models/Playback/SafeNodePlayer.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int playbackMinBufferFrames = 64;
}

void SorvelNodeGraph::installPassthroughBlock()
{
    passthroughBlock.channels = passthroughInputBuffer.getArrayOfReadPointers();
    passthroughBlock.startSample = 0;
    passthroughBlock.numChannels = passthroughInputBuffer.getNumChannels();
}

void SorvelNodeGraph::prepareToPlay (double newSampleRate, int newBlockSize)
{
    if (shuttingDown.load())
        return;

    const bool validFormat = std::isfinite (newSampleRate) && newSampleRate >= 22050.0 && newSampleRate <= 192000.0
                          && newBlockSize >= 32 && newBlockSize <= 8192;
    bool rebuildNow = false;
    {
        const juce::ScopedLock guard (rebuildGuardState->rebuildGuardLock);
        if (shuttingDown.load())
            return;

        // The buffers are resized below: a block in progress finishes first
        // (bounded) and later blocks are silent until playback is ready again.
        const bool wasReady = playbackReady.exchange (false);
        for (int i = 0; i < 200 && audioCallbackActive.load(); ++i)
            juce::Thread::sleep (1);

        const juce::ScopedLock sl (nodeLock);

        sampleRate = newSampleRate;
        blockSize = newBlockSize;
        const int channels = std::max (currentOutputChannels, 2);
        const int frames = 2 * std::max (newBlockSize, playbackMinBufferFrames);

        // Sized once here: the audio thread only works in views of these.
        processingBuffer.setSize (channels + 2, frames, false, true, false);
        passthroughInputBuffer.setSize (std::max (channels, 2), frames, false, true, false);
        passthroughReady.store (false);
        installPassthroughBlock();
        prepared = true;

        if (! validFormat)
            return;

        prepareAllNodesForPlayback (newSampleRate, newBlockSize);

        if (livePlayer == nullptr)
            livePlayer = std::make_shared<SafeNodePlayer>();

        rebuildNow = rebuildGuardState->topologyRebuildPending || rebuildOwed.exchange (false) || ! hasPlayer.load();
        rebuildGuardState->topologyRebuildPending = false;
        playbackReady.store (wasReady || hasPlayer.load());
    }

    if (rebuildNow && ! batchOperationActive)
        rebuildGraphTopology ({}, GraphRebuildCoordinator::GraphTopologyChanged, ChangeOrigin::Internal);

    if (! isOfflineRenderClone.load() && deferredOperationTimer != nullptr && juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && isMessageThreadNow())
        deferredOperationTimer->startTimer (deferredTickIntervalMs);
}

void SorvelNodeGraph::processBlock (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, juce::MidiBuffer& midi,
                                    double timeSeconds)
{
    ++processCallCount;
    auto silent = [this, &output]
    {
        output.clear();
        silentFallbacks.fetch_add (1);
    };

    if (! prepared || sampleRate <= 0.0 || blockSize <= 0 || ! playbackReady.load() || ! hasPlayer.load() || shuttingDown.load())
        return silent();

    // One block at a time: a second thread gets silence instead of sharing buffers.
    bool expected = false;
    if (! audioCallbackActive.compare_exchange_strong (expected, true))
        return silent();

    auto* player = livePlayerRaw.load();
    if (player == nullptr || ! player->hasNode())
    {
        silent();
        audioCallbackActive.store (false);
        return;
    }

    // Blocks longer than the prepared size run in chunks of that size.
    const int total = output.getNumSamples();
    for (int start = 0; start < total; start += blockSize)
    {
        const int frames = std::min (blockSize, total - start);
        processChunk (input, output, start, frames, midi, timeSeconds + (double) start / sampleRate);
    }

    audioCallbackActive.store (false);
}

void SorvelNodeGraph::processChunk (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int start, int frames,
                                    juce::MidiBuffer&, double timeSeconds) noexcept
{
    auto* player = livePlayerRaw.load();
    const int viewChannels = std::min (processingBuffer.getNumChannels(), std::max ({ output.getNumChannels(), input.getNumChannels(), 1 }));
    auto view = audioengine::buffer::toView (processingBuffer).getChannelRange (0, (audioengine::buffer::ChannelCount) viewChannels)
                                                               .getStart ((audioengine::buffer::FrameCount) frames);
    view.clear();

    // The input reaches the graph through the input node's pass-through block.
    const int inFrames = std::clamp (input.getNumSamples() - start, 0, frames);
    const int inChannels = std::min (input.getNumChannels(), passthroughInputBuffer.getNumChannels());
    for (int c = 0; c < passthroughInputBuffer.getNumChannels(); ++c)
    {
        auto* dst = passthroughInputBuffer.getWritePointer (c);
        if (c < inChannels && inFrames > 0)
            std::copy_n (input.getReadPointer (c, start), inFrames, dst);
        std::fill (dst + inFrames, dst + frames, 0.0f);
    }
    passthroughValidFrames.store (frames);
    passthroughReady.store (true);

    const auto first = (int64_t) std::max (0.0, sampleRate * timeSeconds);
    audioengine::graph::Node::ProcessContext context { (audioengine::buffer::FrameCount) frames, { first, first + frames }, { view, processMidi } };
    processMidi.clear();

    try
    {
        player->process (context);
    }
    catch (...)
    {
        view.clear();
    }

    const int outChannels = std::min (viewChannels, output.getNumChannels());
    for (int c = 0; c < outChannels; ++c)
        std::copy_n (view.getChannel ((audioengine::buffer::ChannelCount) c), frames, output.getWritePointer (c, start));
    for (int c = outChannels; c < output.getNumChannels(); ++c)
        output.clear (c, start, frames);
}

int SorvelNodeGraph::getTotalLatencySamples()
{
    const auto result = LatencyCalculator::calculate (createGraphBuildSnapshot());
    return result.valid ? result.latencySamples : 0;
}
