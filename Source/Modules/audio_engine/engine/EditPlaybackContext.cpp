#include "audio_engine/engine/EditPlaybackContext.h"
#include "audio_engine/engine/Edit.h"
#include "audio_engine/engine/Engine.h"

#include <algorithm>
#include <set>

namespace audioengine
{

EditPlaybackContext::EditPlaybackContext (TransportControl& t)
    : edit (t.edit), transport (t)
{
    auto& devices = edit.engine.getDeviceManager();
    sampleRate = devices.getSampleRate() > 0.0 ? devices.getSampleRate() : 44100.0;
    blockSize = devices.getBlockSize() > 0 ? devices.getBlockSize() : 256;
    blockingReads = ! devices.isHardwareEnabled();
}

EditPlaybackContext::~EditPlaybackContext()
{
    publish ({});
}

int EditPlaybackContext::getNumOutputChannels() const noexcept
{
    return ownedGraph != nullptr ? ownedGraph->getNumChannels() : 2;
}

void EditPlaybackContext::setFormat (double newSampleRate, int newBlockSize)
{
    if (newSampleRate <= 0.0 || newBlockSize <= 0)
        return;

    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    transport.playbackState.pendingSeek = transport.getPosition();

    if (graphAllocated)
        createNode();
}

void EditPlaybackContext::setBlockingReads (bool shouldBlock)
{
    blockingReads = shouldBlock;

    if (graphAllocated)
        createNode();
}

void EditPlaybackContext::createNode()
{
    EditRenderGraph::Options options;
    options.sampleRate = sampleRate;
    options.blockSize = blockSize;
    options.blockingReads = blockingReads;

    auto graph = std::make_unique<EditRenderGraph> (edit, options);
    graph->initialisePlugins (transport.getPosition());
    publish (std::move (graph));
    graphAllocated = true;
}

void EditPlaybackContext::waitForRenderToLeave()
{
    if (rendersInProgress.load() == 0)
        return;

    // The device thread bumps the epoch after each block; one bump means it has left the old graph.
    const auto epoch = renderEpoch.load();

    for (int i = 0; i < 2000 && renderEpoch.load() == epoch && rendersInProgress.load() > 0; ++i)
        juce::Thread::sleep (1);
}

void EditPlaybackContext::publish (std::unique_ptr<EditRenderGraph> newGraph)
{
    currentGraph.store (newGraph.get());
    waitForRenderToLeave();

    auto oldGraph = std::move (ownedGraph);
    ownedGraph = std::move (newGraph);

    if (oldGraph == nullptr)
        return;

    // Plug-ins the new graph no longer calls are released.
    std::set<Plugin*> stillUsed;

    if (ownedGraph != nullptr)
        for (auto& plugin : ownedGraph->getPlugins())
            stillUsed.insert (plugin.get());

    for (auto& plugin : oldGraph->getPlugins())
    {
        if (stillUsed.count (plugin.get()) == 0)
            EditRenderGraph::deinitialisePlugin (*plugin);
    }
}

void EditPlaybackContext::renderBlock (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    rendersInProgress.fetch_add (1);
    auto* graph = currentGraph.load();

    if (graph != nullptr)
    {
        auto& state = transport.playbackState;

        for (int done = 0; done < numSamples;)
        {
            auto num = juce::jmin (numSamples - done, blockSize);

            if (state.pendingReset.exchange (false))
            {
                graph->reset();
                needsJump = true;
            }

            const auto seek = state.pendingSeek.exchange (-1.0);

            if (seek >= 0.0)
            {
                timelinePosition = (int64_t) std::llround (seek * sampleRate);
                needsJump = true;
            }

            const bool playing = transport.isPlaying();

            if (playing && transport.isLooping())
            {
                const auto loop = transport.getLoopRange();
                const auto loopStart = (int64_t) std::llround (loop.getStart() * sampleRate);
                const auto loopEnd = (int64_t) std::llround (loop.getEnd() * sampleRate);

                if (loopEnd > loopStart)
                {
                    if (timelinePosition >= loopEnd)
                    {
                        timelinePosition = loopStart;
                        needsJump = true;
                    }

                    num = (int) juce::jmin ((int64_t) num, loopEnd - timelinePosition);
                }
            }

            if (needsJump)
            {
                graph->reset();
                needsJump = false;
            }

            graph->render (timelinePosition, num, playing, false, outputs, numOutputs, done);

            if (playing)
            {
                timelinePosition += num;
                transport.setPositionFromPlayback ((double) timelinePosition / sampleRate);
            }

            done += num;
        }
    }

    rendersInProgress.fetch_sub (1);
    renderEpoch.fetch_add (1);
}

} // namespace audioengine
