#include "SorvelTapProcessingCore.h"

namespace SorvelNodes
{

//==============================================================================
void SorvelTapProcessingCore::SnapshotQueue::reset (int capacity)
{
    lastIndex = std::max (1, capacity);
    storage.assign ((size_t) lastIndex + 1, TapSnapshot {});
    readIndex.store (0);
    writeIndex.store (0);
}

bool SorvelTapProcessingCore::SnapshotQueue::push (const TapSnapshot& s) noexcept
{
    const auto w = writeIndex.load (std::memory_order_relaxed);
    if (w < 0)
        return false;

    const auto next = w == lastIndex ? 0 : w + 1;
    if (next == readIndex.load (std::memory_order_acquire))
        return false;

    // The slot is published only after the whole record is in it.
    storage[(size_t) w] = s;
    writeIndex.store (next, std::memory_order_release);
    return true;
}

bool SorvelTapProcessingCore::SnapshotQueue::pop (TapSnapshot& out) noexcept
{
    const auto r = readIndex.load (std::memory_order_relaxed);
    if (r < 0 || r == writeIndex.load (std::memory_order_acquire))
        return false;

    out = storage[(size_t) r];
    readIndex.store (r == lastIndex ? 0 : r + 1, std::memory_order_release);
    return true;
}

void SorvelTapProcessingCore::SnapshotQueue::clear() noexcept
{
    readIndex.store (writeIndex.load (std::memory_order_acquire), std::memory_order_release);
}

//==============================================================================
SorvelTapProcessingCore::SorvelTapProcessingCore (int32_t id, int queueCapacity)
    : SorvelProcessingCore (id, ParameterList {}),
      scratch (SorvelTapParameters::maxChannels, SorvelTapParameters::scratchFrames)
{
    scratch.clear();
    queue.reset (queueCapacity);
}

SorvelTapProcessingCore::~SorvelTapProcessingCore()
{
    // Let a running block leave before the queue and scratch go.
    waitForProcessingIdle();
}

bool SorvelTapProcessingCore::prepareProcessing (double newRate, int newBlockSize)
{
    ScopedStructuralChange change (*this);
    prepareAnalysis (newRate, newBlockSize);

    if (newBlockSize > SorvelTapParameters::scratchFrames && (int) scratch.getNumFrames() < 2 * newBlockSize)
        scratch.resize (SorvelTapParameters::maxChannels, (audioengine::buffer::FrameCount) (2 * newBlockSize));

    samplesAnalysed.store (0);
    {
        const std::lock_guard<std::mutex> lock (snapshotMutex);
        queue.clear();
    }

    storePrepareSettings (newRate, newBlockSize);
    return true;
}

void SorvelTapProcessingCore::processBuffer (const AudioView& block)
{
    ProcessingScope scope (*this);
    if (! scope.isActive())
        return;

    bool expected = false;
    if (! analysisBusy.compare_exchange_strong (expected, true))
        return;

    // Released however the analysis ends, so a tap that once threw is not shut out for good.
    struct BusyRelease
    {
        std::atomic<bool>& flag;
        ~BusyRelease() { flag.store (false); }
    } release { analysisBusy };

    if (analysisEnabled.load())
    {
        if (resetRequested.exchange (false))
            resetAnalysis();

        const auto frames = (int64_t) block.getNumFrames();
        blocksSeen.fetch_add (1);
        samplesSeen.fetch_add (frames);

        // Frames without channels are an empty block: nothing to read.
        if (isPrepared() && frames > 0 && block.getNumChannels() > 0 && ! isBypassed())
        {
            analyseBlock (block);
            samplesAnalysed.fetch_add (frames);
        }
    }
}

int SorvelTapProcessingCore::getNumInputChannels() const  { return std::max (1, channelCount.load()); }
int SorvelTapProcessingCore::getNumOutputChannels() const { return std::max (1, channelCount.load()); }

void SorvelTapProcessingCore::setBypassed (bool shouldBeBypassed)
{
    SorvelProcessingCore::setBypassed (shouldBeBypassed);
    if (shouldBeBypassed)
        resetRequested.store (true);
}

void SorvelTapProcessingCore::prepareAnalysis (double, int) {}
void SorvelTapProcessingCore::analyseBlock (const AudioView&) {}
void SorvelTapProcessingCore::resetAnalysis() {}

//==============================================================================
void SorvelTapProcessingCore::publishSnapshot (TapSnapshot& s, int channels) noexcept
{
    s.position = samplesAnalysed.load();
    s.sampleRate = (int32_t) getSampleRate();
    s.channels = channels;
    s.blockSize = getBlockSize();
    queue.push (s);
}

bool SorvelTapProcessingCore::popSnapshot (TapSnapshot& out)
{
    const std::lock_guard<std::mutex> lock (snapshotMutex);
    return queue.pop (out);
}

bool SorvelTapProcessingCore::readLatestSnapshot (TapSnapshot& out)
{
    const std::lock_guard<std::mutex> lock (snapshotMutex);
    bool any = false;
    while (queue.pop (out))
        any = true;
    return any;
}

juce::ValueTree SorvelTapProcessingCore::saveTapState (std::initializer_list<std::pair<const char*, juce::var>> settings) const
{
    auto state = getStateWithNodeId();
    for (auto& [key, value] : settings)
        state.setProperty (key, value, nullptr);
    state.setProperty ("bypassed", isBypassed(), nullptr);
    return state;
}

bool SorvelTapProcessingCore::acceptsTapState (const juce::ValueTree& state)
{
    if (! state.hasType (getName() + "Core"))
        return false;
    restoreParametersFromState (state);
    return true;
}

void SorvelTapProcessingCore::restoreTapBypass (const juce::ValueTree& state)
{
    if (state.hasProperty ("bypassed"))
        setBypassed ((bool) state.getProperty ("bypassed"));
}

void SorvelTapProcessingCore::applyTapSettings (const juce::ValueTree& state, std::initializer_list<const char*> ids)
{
    for (auto* id : ids)
        if (state.hasProperty (id))
            setParameterValue (id, (float) state.getProperty (id));
}

float SorvelTapProcessingCore::applyPublishRate (const SorvelTapParameters::Range& range, float value, int32_t& interval) const noexcept
{
    const auto rate = range.clamp (value);
    if (isPrepared())
        interval = SorvelTapParameters::intervalFor (getSampleRate(), rate);
    return rate;
}

} // namespace SorvelNodes
