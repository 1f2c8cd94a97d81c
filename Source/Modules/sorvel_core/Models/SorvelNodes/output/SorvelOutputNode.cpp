#include "SorvelOutputNode.h"

#include <sorvel_core/utils/DSPErrorReporter.h>
#include <sorvel_core/utils/RTDiagnosticLogger.h>

namespace SorvelNodes
{
namespace
{
using sorvel::RTDiagnosticEvent;
using sorvel::RTDiagnosticEventType;
using sorvel::RTDiagnosticLevel;

void report (int32_t nodeId, RTDiagnosticEventType type, RTDiagnosticLevel level, float v1 = 0.0f, float v2 = 0.0f) noexcept
{
    sorvel::RTDiagnosticLogger::getInstance().logEvent (RTDiagnosticEvent::make ((uint32_t) nodeId, type, level, v1, v2));
}

// Counted across every output node, so the underrun report stays rare.
std::atomic<uint32_t> ringShortfalls { 0 };
std::atomic<uint64_t> blockSequence { 0 };

constexpr int maxSummedInputs = 16;
} // namespace

//==============================================================================
/** Serves the audio thread's buffer requests every 100 ms, off the audio thread. */
class SorvelOutputNode::ResizeWorkerThread : public juce::Thread
{
public:
    explicit ResizeWorkerThread (SorvelOutputNode& n) : juce::Thread ("SorvelOutputNodeResize"), node (n) {}

    void run() override
    {
        while (! threadShouldExit() && ! node.shuttingDown.load())
        {
            node.serviceResizeRequests();
            wait (100);
        }
    }

private:
    SorvelOutputNode& node;
};

//==============================================================================
SorvelOutputNode::ParameterLayout SorvelOutputNode::createParameterLayout()
{
    return P::createLayout();
}

SorvelOutputNode::SorvelOutputNode (int32_t id, float outputGainDb, sorvel::ISettingsStore* store)
    : SorvelAudioNode (id, "Output", createParameterLayout(), false),
      settingsStore (store)
{
    jassert (settingsStore != nullptr);

    ringSources.assign ((size_t) maxRequestChannels, nullptr);
    resizeWorker = std::make_unique<ResizeWorkerThread> (*this);
    resizeWorker->startThread (juce::Thread::Priority::low);

    setParameterValue (P::outputGainId, P::clampGain (outputGainDb));
    setParameterValue (P::limiterEnableId, 0.0f);
    setParameterValue (P::limiterThresholdId, P::defaultThresholdDb);
    setParameterValue (P::limiterReleaseId, P::defaultReleaseMs);
    setParameterValue (P::ditheringEnableId, 0.0f);
    publishParameterSnapshot();

    for (auto* parameterId : P::ids)
        getParameterState().addParameterListener (parameterId, this);

    if (settingsStore != nullptr)
    {
        const auto filename = settingsStore->getDefaultFilenameTemplate();
        const auto path = settingsStore->getDefaultPathTemplate();
        const std::lock_guard<std::mutex> lock (settingsLock);

        if (filename.isNotEmpty()) renderSettings.filenameTemplate = filename;
        if (path.isNotEmpty())     renderSettings.pathTemplate = path;
    }
}

SorvelOutputNode::~SorvelOutputNode()
{
    shuttingDown = true;
    resizeRequested = false;

    if (resizeWorker != nullptr)
    {
        resizeWorker->signalThreadShouldExit();
        resizeWorker->notify();
        resizeWorker->stopThread (-1);
        resizeWorker.reset();
    }

    for (auto* parameterId : P::ids)
        getParameterState().removeParameterListener (parameterId, this);

    processingCore.store (nullptr);
}

//==============================================================================
void SorvelOutputNode::setOutputGain (float dB)
{
    setParameterValue (P::outputGainId, dB);
    publishParameterSnapshot();
    serviceResizeRequests();
}

void SorvelOutputNode::setLimiterEnabled (bool enabled)
{
    setParameterValue (P::limiterEnableId, enabled ? 1.0f : 0.0f);
    publishParameterSnapshot();
    serviceResizeRequests();
}

void SorvelOutputNode::setLimiterThreshold (float dB)
{
    setParameterValue (P::limiterThresholdId, dB);
    publishParameterSnapshot();
}

void SorvelOutputNode::setLimiterRelease (float ms)
{
    setParameterValue (P::limiterReleaseId, ms);
    publishParameterSnapshot();
}

void SorvelOutputNode::setDitheringEnabled (bool enabled)
{
    setParameterValue (P::ditheringEnableId, enabled ? 1.0f : 0.0f);
    publishParameterSnapshot();
}

//==============================================================================
SorvelOutputNode::RenderSettings SorvelOutputNode::getRenderSettings() const
{
    const std::lock_guard<std::mutex> lock (settingsLock);
    return renderSettings;
}

void SorvelOutputNode::setRenderSettings (const RenderSettings& settings)
{
    auto copy = settings;
    copy.sanitise();

    {
        const std::lock_guard<std::mutex> lock (settingsLock);
        renderSettings = copy;
    }

    updateDitherBitDepth();
}

void SorvelOutputNode::setSourceBitDepth (int bits)
{
    sourceBitDepth = bits >= 1 && bits <= 32 ? bits : 32;
    updateDitherBitDepth();
}

void SorvelOutputNode::updateDitherBitDepth()
{
    const int depth = getRenderSettings().resolveDitherBitDepth (sourceBitDepth.load());
    ditherBitDepth = juce::jlimit (1, 32, depth);

    if (auto core = processingCore.load())
        core->setTargetBitDepth (ditherBitDepth.load());
}

void SorvelOutputNode::setProcessingCore (std::shared_ptr<OutputProcessingCore> core)
{
    processingCore.store (std::move (core));
    updateDitherBitDepth();
}

float SorvelOutputNode::getInputLevelDb() const     { auto c = processingCore.load(); return c != nullptr ? c->getInputLevelDb() : -100.0f; }
float SorvelOutputNode::getOutputLevelDb() const    { auto c = processingCore.load(); return c != nullptr ? c->getOutputLevelDb() : -100.0f; }
float SorvelOutputNode::getGainReductionDb() const  { auto c = processingCore.load(); return c != nullptr ? c->getGainReductionDb() : 0.0f; }
float SorvelOutputNode::getTruePeakDb() const       { auto c = processingCore.load(); return c != nullptr ? c->getTruePeakDb() : -100.0f; }

juce::String SorvelOutputNode::getDescription() const
{
    return "Sorvel " + getDisplayName() + " Node (ID: " + juce::String (getNodeId()) + ")";
}

//==============================================================================
juce::ValueTree SorvelOutputNode::saveState() const
{
    auto tree = SorvelAudioNode::saveState();

    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType ("RenderSettings"))
            tree.removeChild (i, nullptr);

    tree.appendChild (getRenderSettings().saveToValueTree(), nullptr);
    return tree;
}

bool SorvelOutputNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    if (const auto child = state.getChildWithName ("RenderSettings"); child.isValid())
    {
        RenderSettings loaded;
        loaded.loadFromValueTree (child);
        setRenderSettings (loaded);
    }

    publishParameterSnapshot();
    return true;
}

uint64_t SorvelOutputNode::computeParameterHash() const
{
    auto h = SorvelAudioNode::computeParameterHash();
    const auto s = getRenderSettings();
    auto mix = [&h] (int64_t x) { h = combineParameterHash (h, (uint64_t) x); };

    mix ((int64_t) s.sampleRate);
    mix ((int64_t) s.bitDepth);
    mix ((int64_t) s.fileFormat);
    mix ((int64_t) s.channelCount);
    mix (s.enableDithering ? 1 : 0);
    mix (s.enableTailRendering ? 1 : 0);
    mix (s.preserveOriginalFormat ? 1 : 0);
    mix (s.normalizationType);
    mix ((int64_t) std::llround (s.targetLoudness * 100.0));
    mix ((int64_t) std::llround (s.tailLengthSeconds * 10.0));
    mix ((int64_t) std::llround (s.encodingQuality * 1000.0));
    mix (s.mp3Bitrate);
    mix (s.hasExplicitMp3Bitrate ? 1 : 0);
    return h;
}

//==============================================================================
void SorvelOutputNode::publishParameterSnapshot()
{
    ParameterSnapshot s;
    s.outputGainDb = getParameterValue (P::outputGainId);
    s.limiterEnabled = P::isOn (getParameterValue (P::limiterEnableId));
    s.limiterThresholdDb = getParameterValue (P::limiterThresholdId);
    s.limiterReleaseMs = getParameterValue (P::limiterReleaseId);
    s.ditheringEnabled = P::isOn (getParameterValue (P::ditheringEnableId));
    snapshot.store (s);
}

void SorvelOutputNode::parameterChanged (const juce::String& parameterId, float value)
{
    if (! std::isfinite (value))
    {
        report (getNodeId(), RTDiagnosticEventType::processingError, RTDiagnosticLevel::critical, value);
        return;
    }

    snapshot.update ([&] (ParameterSnapshot& s)
    {
        if (parameterId == P::outputGainId)             s.outputGainDb = value;
        else if (parameterId == P::limiterEnableId)     s.limiterEnabled = P::isOn (value);
        else if (parameterId == P::limiterThresholdId)  s.limiterThresholdDb = value;
        else if (parameterId == P::limiterReleaseId)    s.limiterReleaseMs = value;
        else if (parameterId == P::ditheringEnableId)   s.ditheringEnabled = P::isOn (value);
        else return false;

        return true;
    });
}

void SorvelOutputNode::pushParametersToCore()
{
    auto core = processingCore.load();

    if (core == nullptr)
        return;

    for (auto* id : P::ids)
    {
        const float value = getParameterValue (id);

        if (! std::isfinite (value))
            continue;

        const bool isSwitch = juce::String (id) == P::limiterEnableId || juce::String (id) == P::ditheringEnableId;
        core->setParameterValue (id, isSwitch ? (P::isOn (value) ? 1.0f : 0.0f) : value);
    }
}

//==============================================================================
audioengine::graph::NodeProperties SorvelOutputNode::getNodeProperties()
{
    auto props = SorvelAudioNode::getNodeProperties();
    props.hasMidi = false;
    props.numberOfChannels = channelCount.load();
    props.latencyNumSamples = 0;
    return props;
}

void SorvelOutputNode::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    SorvelAudioNode::prepareToPlay (info);

    const int block = juce::jmax (1, info.blockSize);
    report (getNodeId(), RTDiagnosticEventType::corePrepared, RTDiagnosticLevel::info, (float) info.sampleRate, (float) block);

    // Headroom for wider and longer blocks than prepared; larger ones are
    // requested by the audio thread and served by the resize worker.
    if (! ring.resize (juce::jmax (ringChannels, channelCount.load()), 4 * block))
        report (getNodeId(), RTDiagnosticEventType::processingError, RTDiagnosticLevel::critical, (float) sorvel::BufferAllocationFailed);

    // The parameters reach the core before it prepares, so a render starts at
    // the node's gain instead of ramping towards it.
    if (auto core = processingCore.load())
    {
        pushParametersToCore();

        const SorvelProcessingCore::ScopedStructuralChange change (*core);
        core->prepareProcessing (info.sampleRate, block, juce::jmax (1, channelCount.load()));
    }

    publishParameterSnapshot();
}

void SorvelOutputNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    auto& block = context.buffers.audio;

    block.clear();

    if (shuttingDown.load())
        return;

    {
        const PublishedInputs inputs (*this);
        GraphNode* summed[maxSummedInputs] = {};
        int numSummed = 0;

        for (auto* input : inputs.get())
        {
            if (input == nullptr || std::find (summed, summed + numSummed, input) != summed + numSummed)
                continue;

            if (numSummed < maxSummedInputs)
                summed[numSummed++] = input;

            const auto output = input->getProcessedOutput();
            const auto channels = juce::jmin (block.getNumChannels(), output.audio.getNumChannels());
            const auto frames = juce::jmin (block.getNumFrames(), output.audio.getNumFrames());

            for (uint32_t c = 0; c < channels; ++c)
                juce::FloatVectorOperations::add (block.getChannel (c), output.audio.getChannel (c), (int) frames);

            context.buffers.midi.mergeFrom (output.midi);
        }
    }

    if (auto core = processingCore.load(); core != nullptr && core->isPrepared())
    {
        ParameterSnapshot s;

        if (snapshot.tryLoad (s))
            core->applyParameterValues (s.outputGainDb, s.limiterEnabled, s.limiterThresholdDb, s.limiterReleaseMs, s.ditheringEnabled);

        // Without a snapshot the core keeps the values it last had: it
        // reads no parameter tree from here.
        const SorvelProcessingCore::ProcessingScope scope (*core);

        if (scope.isActive())
            core->processBuffer (block);
    }

    mirrorToRing (block);
}

void SorvelOutputNode::mirrorToRing (const AudioView& block) noexcept
{
    int c = (int) block.getNumChannels();
    int n = (int) block.getNumFrames();

    if (c < 1 || n < 1 || ! ring.hasStorage())
        return;

    const auto [capacityChannels, capacitySamples] = ring.getCapacity();

    if (capacityChannels < c || capacitySamples < n)
    {
        requestedChannels = juce::jmin (juce::jmax (c, ringChannels), maxRequestChannels);
        requestedSamples = juce::jmin (juce::jmax (4 * n, 8192), maxRequestSamples);
        resizeRequested = true;

        if (ringShortfalls.fetch_add (1) % 1000 == 0)
            report (getNodeId(), RTDiagnosticEventType::bufferUnderrun, RTDiagnosticLevel::error, (float) capacityChannels, (float) capacitySamples);

        // Less than a quarter fits: nothing is published for this block.
        if (4 * capacitySamples < n || 4 * capacityChannels < c)
            return;

        c = juce::jmin (c, capacityChannels);
        n = juce::jmin (n, capacitySamples);
    }

    c = juce::jmin (c, (int) ringSources.size());

    for (int i = 0; i < c; ++i)
        ringSources[(size_t) i] = block.getChannel ((uint32_t) i);

    ring.push (c, n, blockSequence.fetch_add (1), ringSources.data());
}

void SorvelOutputNode::serviceResizeRequests()
{
    if (shuttingDown.load())
        return;

    ring.releaseRetired();

    if (resizeRequested.exchange (false))
    {
        const int channels = requestedChannels.load(), samples = requestedSamples.load();
        const auto [c, s] = ring.getCapacity();

        if (channels > 0 && samples > 0 && (channels > c || samples > s))
            if (! ring.resize (juce::jmax (channels, c), juce::jmax (samples, s)))
                report (0, RTDiagnosticEventType::processingError, RTDiagnosticLevel::critical, (float) sorvel::BufferAllocationFailed);
    }
}

bool SorvelOutputNode::copyLatestOutput (juce::AudioBuffer<float>& buffer) const
{
    const auto [storage, slot] = ring.readLatest();

    if (slot == nullptr || slot->numChannels < 1 || slot->numSamples < 1)
    {
        if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
            buffer.setSize (2, 512);

        buffer.clear();
        return false;
    }

    buffer.setSize (juce::jmax (buffer.getNumChannels(), slot->numChannels), juce::jmax (buffer.getNumSamples(), slot->numSamples), true);
    buffer.clear();

    for (int c = 0; c < slot->numChannels; ++c)
        buffer.copyFrom (c, 0, slot->getChannel (c), slot->numSamples);

    return true;
}

} // namespace SorvelNodes
