#include "SorvelGateNode.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using GateP = SorvelGateParameters;

// The raw values in the order of the layout; the indices name them below.
constexpr const char* gateRawIds[] = { GateP::thresholdId, GateP::rangeId, GateP::attackId, GateP::holdId, GateP::releaseId,
                                       GateP::hysteresisId, GateP::stereoLinkId, GateP::hpfEnabledId, GateP::hpfFreqId,
                                       GateP::lookaheadId, GateP::sidechainId, GateP::detectionId, GateP::keyListenId };
enum GateRawIndex { gThreshold, gRange, gAttack, gHold, gRelease, gHysteresis, gLink, gHpfOn, gHpfFreq, gLookahead, gSidechain, gDetection, gKeyListen };

// Level and time parameters glide over 12 ms (smoothing kind 2).
constexpr int gateSmoothingKind = 2;

// One more than the longest look-ahead (5 ms): the delay line's and the dry
// path's capacity, so changing the look-ahead never re-sizes them.
int gateLookaheadCapacity (double sampleRate) noexcept
{
    return 1 + (int) (sampleRate * (double) (GateP::maxLookahead * 0.001f));
}

float gateOnePole (float seconds, float sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (seconds * sampleRate));
}

float gateDecibels (float gain) noexcept
{
    return gain > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (gain)) : -100.0f;
}

float gateLinear (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, 0.05f * dB) : 0.0f;
}

bool gateDiffers (float a, float b) noexcept { return std::abs (a - b) > 1.0e-6f; }
} // namespace

SorvelGateNode::SorvelGateNode (int32_t id, float thresholdDb)
    : SorvelAudioNode (id, "Gate", GateP::createNodeLayout (thresholdDb), true)
{
    working.threshold = snapshot.threshold = GateP::clamp (GateP::thresholdId, thresholdDb);

    // Every smoothed id is registered here; preparation only re-times the ramps.
    thresholdKey = SmoothedParameterManager::keyFor (GateP::thresholdId);
    rangeKey = SmoothedParameterManager::keyFor (GateP::rangeId);
    hysteresisKey = SmoothedParameterManager::keyFor (GateP::hysteresisId);
    smoothers.addParameter (GateP::thresholdId, gateSmoothingKind, working.threshold);
    smoothers.addParameter (GateP::rangeId, gateSmoothingKind, working.range);
    smoothers.addParameter (GateP::hysteresisId, gateSmoothingKind, working.hysteresis);

    detectorFilter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    fetchRawParameterPointers();
}

SorvelGateNode::~SorvelGateNode() = default;

//==============================================================================
void SorvelGateNode::setThreshold (float v)       { setParameterValue (GateP::thresholdId, GateP::clamp (GateP::thresholdId, v)); }
void SorvelGateNode::setRange (float v)           { setParameterValue (GateP::rangeId, GateP::clamp (GateP::rangeId, v)); }
void SorvelGateNode::setAttack (float v)          { setParameterValue (GateP::attackId, GateP::clamp (GateP::attackId, v)); }
void SorvelGateNode::setHold (float v)            { setParameterValue (GateP::holdId, GateP::clamp (GateP::holdId, v)); }
void SorvelGateNode::setRelease (float v)         { setParameterValue (GateP::releaseId, GateP::clamp (GateP::releaseId, v)); }
void SorvelGateNode::setHysteresis (float v)      { setParameterValue (GateP::hysteresisId, GateP::clamp (GateP::hysteresisId, v)); }
void SorvelGateNode::setStereoLink (bool on)      { setParameterValue (GateP::stereoLinkId, on ? 1.0f : 0.0f); }
void SorvelGateNode::setDetectorHpfEnabled (bool on) { setParameterValue (GateP::hpfEnabledId, on ? 1.0f : 0.0f); }
void SorvelGateNode::setDetectorHpfFreq (float v) { setParameterValue (GateP::hpfFreqId, GateP::clamp (GateP::hpfFreqId, v)); }
void SorvelGateNode::setSidechainEnabled (bool on) { setParameterValue (GateP::sidechainId, on ? 1.0f : 0.0f); }
void SorvelGateNode::setDetectionMode (int mode)  { setParameterValue (GateP::detectionId, mode >= 1 ? 1.0f : 0.0f); }
void SorvelGateNode::setKeyListen (bool on)       { setParameterValue (GateP::keyListenId, on ? 1.0f : 0.0f); }

void SorvelGateNode::setLookahead (float ms)
{
    const float v = GateP::clamp (GateP::lookaheadId, ms);
    setParameterValue (GateP::lookaheadId, v);

    // The processing thread owns the delay lines: the new length is posted and
    // taken over at its next block, together with the gated path's delay.
    if (getSampleRate() > 0.0)
        lookaheadSamples.store (lookaheadSamplesFor (v, getSampleRate()));
}

float SorvelGateNode::getThreshold() const      { return getParameterValue (GateP::thresholdId); }
float SorvelGateNode::getRange() const          { return getParameterValue (GateP::rangeId); }
float SorvelGateNode::getAttack() const         { return getParameterValue (GateP::attackId); }
float SorvelGateNode::getHold() const           { return getParameterValue (GateP::holdId); }
float SorvelGateNode::getRelease() const        { return getParameterValue (GateP::releaseId); }
float SorvelGateNode::getHysteresis() const     { return getParameterValue (GateP::hysteresisId); }
bool SorvelGateNode::getStereoLink() const      { return getParameterValue (GateP::stereoLinkId) >= 0.5f; }
bool SorvelGateNode::isDetectorHpfEnabled() const { return getParameterValue (GateP::hpfEnabledId) >= 0.5f; }
float SorvelGateNode::getDetectorHpfFreq() const { return getParameterValue (GateP::hpfFreqId); }
float SorvelGateNode::getLookahead() const      { return getParameterValue (GateP::lookaheadId); }
bool SorvelGateNode::isSidechainEnabled() const { return getParameterValue (GateP::sidechainId) >= 0.5f; }
bool SorvelGateNode::isSidechainActive() const noexcept
{
    auto* p = raw[gSidechain];
    return p != nullptr ? p->load() >= 0.5f : working.sidechain;
}

int SorvelGateNode::getDetectionMode() const    { return getParameterValue (GateP::detectionId) >= 0.5f ? 1 : 0; }
bool SorvelGateNode::isKeyListen() const        { return getParameterValue (GateP::keyListenId) >= 0.5f; }

int SorvelGateNode::lookaheadSamplesFor (float ms, double sampleRate) noexcept
{
    return sampleRate > 0.0 ? (int) ((double) (ms * 0.001f) * sampleRate) : 0;
}

//==============================================================================
float SorvelGateNode::RmsWindow::process (float a) noexcept
{
    const float q = a * a;
    sum = sum - (double) squares[(size_t) index] + (double) q;

    if (sum < 0.0)
        sum = 0.0;

    squares[(size_t) index] = q;
    index = (index + 1) % rmsWindowLength;
    return (float) std::sqrt (sum * (1.0 / rmsWindowLength));
}

void SorvelGateNode::fetchRawParameterPointers()
{
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = getRawParameterValue (gateRawIds[i]);
}

SorvelGateNode::Settings SorvelGateNode::readSettings() const noexcept
{
    auto value = [this] (int index, float fallback)
    {
        auto* p = raw[(size_t) index];
        return p != nullptr ? GateP::clamp (gateRawIds[index], p->load()) : fallback;
    };

    Settings s;
    s.threshold = value (gThreshold, working.threshold);
    s.range = value (gRange, working.range);
    s.attack = value (gAttack, working.attack);
    s.hold = value (gHold, working.hold);
    s.release = value (gRelease, working.release);
    s.hysteresis = value (gHysteresis, working.hysteresis);
    s.hpfFreq = value (gHpfFreq, working.hpfFreq);
    s.lookahead = value (gLookahead, working.lookahead);
    s.stereoLink = value (gLink, working.stereoLink ? 1.0f : 0.0f) >= 0.5f;
    s.hpfEnabled = value (gHpfOn, working.hpfEnabled ? 1.0f : 0.0f) >= 0.5f;
    s.sidechain = value (gSidechain, working.sidechain ? 1.0f : 0.0f) >= 0.5f;
    s.keyListen = value (gKeyListen, working.keyListen ? 1.0f : 0.0f) >= 0.5f;
    s.detectionMode = value (gDetection, (float) working.detectionMode) >= 0.5f ? 1 : 0;
    return s;
}

void SorvelGateNode::applySettings (const Settings& s, bool snap) noexcept
{
    const bool filterMoved = gateDiffers (s.hpfFreq, working.hpfFreq);
    const bool lookaheadMoved = gateDiffers (s.lookahead, working.lookahead);

    working = snapshot = s;

    smoothers.setParameterValue (thresholdKey, s.threshold, snap);
    smoothers.setParameterValue (rangeKey, s.range, snap);
    smoothers.setParameterValue (hysteresisKey, s.hysteresis, snap);
    updateCoefficients();

    if (filterMoved)
        detectorFilter.setCutoffFrequency (s.hpfFreq);

    // The gated path and the dry path move together: both take the new
    // length at the start of the processing thread's next block.
    if (lookaheadMoved && getSampleRate() > 0.0)
    {
        const int samples = lookaheadSamplesFor (s.lookahead, getSampleRate());
        lookaheadSamples.store (samples);
        pendingDryDelay.store (samples);
    }
}

void SorvelGateNode::syncParametersForBlock() noexcept
{
    const Settings s = readSettings();
    const auto& o = snapshot;

    const bool changed = gateDiffers (s.threshold, o.threshold) || gateDiffers (s.range, o.range) || gateDiffers (s.attack, o.attack)
                      || gateDiffers (s.hold, o.hold) || gateDiffers (s.release, o.release) || gateDiffers (s.hysteresis, o.hysteresis)
                      || gateDiffers (s.hpfFreq, o.hpfFreq) || gateDiffers (s.lookahead, o.lookahead) || s.stereoLink != o.stereoLink
                      || s.hpfEnabled != o.hpfEnabled || s.sidechain != o.sidechain || s.keyListen != o.keyListen
                      || s.detectionMode != o.detectionMode;

    if (changed)
        applySettings (s, ! processedSincePrepare);
}

void SorvelGateNode::applyPendingDryDelay() noexcept
{
    // The dry ring was sized for the longest look-ahead at preparation, so
    // this only moves positions.
    if (const int samples = pendingDryDelay.exchange (-1); samples >= 0)
        setDryPathDelay (samples);
}

void SorvelGateNode::beginBlock() noexcept
{
    syncParametersForBlock();
    applyPendingDryDelay();
}

void SorvelGateNode::updateCoefficients() noexcept
{
    const double fs = getSampleRate();

    if (fs <= 0.0)
        return;

    const auto fsf = (float) fs;
    detectorAttackCoeff = gateOnePole (0.01f * 0.001f, fsf);
    detectorReleaseCoeff = gateOnePole (5.0f * 0.001f, fsf);
    attackCoeff = gateOnePole (working.attack * 0.001f, fsf);
    releaseCoeff = gateOnePole (working.release * 0.001f, fsf);
    holdSamples = (int) ((double) (working.hold * 0.001f) * fs);
}

void SorvelGateNode::resetDetectors() noexcept
{
    channelStates.fill (ChannelState {});

    for (auto& w : rmsWindows)
        w.reset();
}

//==============================================================================
float SorvelGateNode::advanceDetectorState (ChannelState& state, float x, float openLevel, float closeLevel) noexcept
{
    state.envelope += (x - state.envelope) * (x > state.envelope ? detectorAttackCoeff : detectorReleaseCoeff);

    if (state.envelope < 1.0e-15f)
        state.envelope = 0.0f;

    float target = 0.0f;

    if (state.envelope >= openLevel)
    {
        state.open = true;
        state.holdCounter = holdSamples;
        target = 1.0f;
    }
    else if (state.open && state.envelope >= closeLevel)
    {
        state.holdCounter = holdSamples;
        target = 1.0f;
    }
    else if (state.holdCounter > 0)
    {
        --state.holdCounter;
        target = 1.0f;
    }
    else
    {
        state.open = false;
    }

    state.gain += (target - state.gain) * (target > state.gain ? attackCoeff : releaseCoeff);

    if (state.gain < 1.0e-15f)
        state.gain = 0.0f;

    return state.gain;
}

void SorvelGateNode::processGate (const AudioView& block, const AudioView* key) noexcept
{
    const int n = (int) block.getNumFrames();
    const int ch = juce::jmin ((int) block.getNumChannels(), maxChannels);

    if (n == 0 || ch == 0)
        return;

    beginBlock();
    smoothers.syncPendingTargets();

    const float thr = smoothers.getNextValue (thresholdKey);
    const float range = smoothers.getNextValue (rangeKey);
    const float hyst = smoothers.getNextValue (hysteresisKey);

    const float openLevel = gateLinear (thr);
    const float closeLevel = gateLinear (thr - hyst);
    const float floorGain = gateLinear (range);

    const bool keyed = key != nullptr && key->getNumChannels() > 0 && key->getNumFrames() > 0;
    const int kch = keyed ? juce::jmin ((int) key->getNumChannels(), maxChannels) : 0;
    const bool hpf = working.hpfEnabled, rms = working.detectionMode == 1;
    const int delay = lookaheadSamples.load();

    auto skipRest = [this, n]
    {
        if (n > 1)
        {
            smoothers.skip (thresholdKey, n - 1);
            smoothers.skip (rangeKey, n - 1);
            smoothers.skip (hysteresisKey, n - 1);
        }
    };

    auto delayed = [this, delay] (int channel, float x) noexcept
    {
        if (delay <= 0)
            return x;

        lookaheadLine.pushSample (channel, x);
        return lookaheadLine.popSample (channel, (float) delay);
    };

    if (working.keyListen)
    {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < ch; ++j)
            {
                float s = keyed && j < kch ? key->getChannel ((uint32_t) j)[i] : block.getChannel ((uint32_t) j)[i];

                if (hpf)
                    s = detectorFilter.processSample (j, s);

                block.getChannel ((uint32_t) j)[i] = s;
            }

        gainReductionMeter.store (0.0f);
        gateStateMeter.store (1.0f);
        skipRest();
        return;
    }

    double sumW = 0.0, sumDb = 0.0;

    if (working.stereoLink)
    {
        const int detected = keyed ? juce::jmin (ch, kch) : ch;

        for (int i = 0; i < n; ++i)
        {
            float level = 0.0f;

            for (int j = 0; j < detected; ++j)
            {
                float s = keyed ? key->getChannel ((uint32_t) j)[i] : block.getChannel ((uint32_t) j)[i];

                if (hpf)
                    s = detectorFilter.processSample (j, s);

                float a = std::abs (s);

                if (rms)
                    a = rmsWindows[(size_t) j].process (a);

                level = juce::jmax (level, a);
            }

            const float w = advanceDetectorState (channelStates[0], level, openLevel, closeLevel);
            const float gain = (1.0f - floorGain) * w + floorGain;

            for (int j = 0; j < ch; ++j)
            {
                float& x = block.getChannel ((uint32_t) j)[i];
                x = delayed (j, x) * gain;
            }

            sumW += w;
            sumDb += gateDecibels (gain);
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            double sampleW = 0.0, sampleDb = 0.0;

            for (int j = 0; j < ch; ++j)
            {
                float& x = block.getChannel ((uint32_t) j)[i];
                float s = keyed && j < kch ? key->getChannel ((uint32_t) j)[i] : x;

                if (hpf)
                    s = detectorFilter.processSample (j, s);

                float a = std::abs (s);

                if (rms)
                    a = rmsWindows[(size_t) j].process (a);

                const float w = advanceDetectorState (channelStates[(size_t) j], a, openLevel, closeLevel);
                const float gain = (1.0f - floorGain) * w + floorGain;
                x = delayed (j, x) * gain;

                sampleW += w;
                sampleDb += gateDecibels (gain);
            }

            sumW += sampleW / ch;
            sumDb += sampleDb / ch;
        }
    }

    skipRest();
    gainReductionMeter.store ((float) (sumDb / n));
    gateStateMeter.store ((float) (sumW / n));
}

//==============================================================================
void SorvelGateNode::processAudioBlock (const AudioView& block, const AudioView* key)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! isPrepared() || block.getNumChannels() == 0 || block.getNumFrames() == 0)
        return;

    const auto n = block.getNumFrames();
    AudioView keyView;

    if (key != nullptr && key->getNumChannels() > 0 && key->getNumFrames() > 0)
        keyView = key->getStart (n);

    processGate (block, key != nullptr && ! keyView.isEmpty() ? &keyView : nullptr);
    processedSincePrepare = true;
}

void SorvelGateNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    processAudioBufferWithSidechain (buffer, nullptr);
}

void SorvelGateNode::processAudioBufferWithSidechain (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* key)
{
    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    buffer.setNotClear();
    const auto view = audioengine::buffer::toView (buffer);

    if (key == nullptr || key->getNumChannels() == 0 || key->getNumSamples() == 0)
    {
        processAudioBlock (view, nullptr);
        return;
    }

    // The key is only read; the view type is shared with writable blocks.
    const AudioView keyView { { const_cast<float* const*> (key->getArrayOfReadPointers()), 0 },
                              { (uint32_t) key->getNumChannels(), (uint32_t) key->getNumSamples() } };
    processAudioBlock (view, &keyView);
}

const SorvelGateNode::AudioView* SorvelGateNode::findSidechainKey (AudioView& storage) noexcept
{
    const int id = sidechainNodeId.load();

    if (! working.sidechain || id == 0)
        return nullptr;

    const PublishedInputs inputs (*this);

    for (auto* input : inputs.get())
    {
        if (input == nullptr || ! input->hasProcessed() || input->getNodeProperties().nodeID != (size_t) id)
            continue;

        storage = input->getProcessedOutput().audio;
        return storage.isEmpty() ? nullptr : &storage;
    }

    return nullptr;
}

void SorvelGateNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    auto& block = context.buffers.audio;

    if (block.getNumChannels() == 0 || context.numSamples == 0 || ! copyInputOrKeep (block))
    {
        processedSincePrepare = true;
        return;
    }

    // Parameters first: a look-ahead change moves the dry path in this same
    // block, before the wrapper takes its dry copy.
    beginBlock();

    const auto view = block.getChannelRange (0, (uint32_t) juce::jmin ((int) block.getNumChannels(), maxChannels));
    AudioView keyStorage;
    const AudioView* key = findSidechainKey (keyStorage);
    AudioView keyView;

    if (key != nullptr)
        keyView = key->getStart (view.getNumFrames());

    processWithBypassAndMix (view, [this, key, &keyView] (const AudioView& b) { processGate (b, key != nullptr ? &keyView : nullptr); });
    processedSincePrepare = true;
}

//==============================================================================
juce::ValueTree SorvelGateNode::saveState() const
{
    auto tree = SorvelAudioNode::saveState();
    tree.setProperty ("gateVersion", 1, nullptr);

    if (const int id = sidechainNodeId.load(); id != 0)
        tree.setProperty ("sidechainNodeId", id, nullptr);

    return tree;
}

bool SorvelGateNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    sidechainNodeId.store (state.hasProperty ("sidechainNodeId") ? (int) state.getProperty ("sidechainNodeId") : 0);
    return true;
}

void SorvelGateNode::flushPendingParameterChangesForRender()
{
    fetchRawParameterPointers();
    SorvelAudioNode::flushPendingParameterChangesForRender();
}

void SorvelGateNode::onParametersUpdatedForRender()
{
    // A render starts on its final values: every smoother jumps, and the
    // look-ahead is posted for the gated and the dry path alike.
    applySettings (readSettings(), true);
    detectorFilter.setCutoffFrequency (working.hpfFreq);

    if (getSampleRate() > 0.0)
    {
        const int samples = lookaheadSamplesFor (working.lookahead, getSampleRate());
        lookaheadSamples.store (samples);
        pendingDryDelay.store (samples);
    }
}

uint64_t SorvelGateNode::computeParameterHash() const
{
    const uint64_t h = SorvelAudioNode::computeParameterHash();

    if (! isSidechainEnabled())
        return h;

    return combineParameterHash (h, (uint64_t) (uint32_t) sidechainNodeId.load());
}

SorvelAudioNode::MacroParamInfo SorvelGateNode::classifyParameter (const juce::String& id) const
{
    for (auto* live : { GateP::thresholdId, GateP::rangeId, GateP::attackId, GateP::holdId, GateP::releaseId, GateP::hysteresisId })
        if (id == live)
            return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    if (id == GateP::lookaheadId)
        return { MacroParamInfo::Unclassified, MacroParamInfo::Blocked };

    return SorvelAudioNode::classifyParameter (id);
}

void SorvelGateNode::onBypassChanged (bool bypassed)
{
    SorvelAudioNode::onBypassChanged (bypassed);

    if (bypassed)
        gainReductionMeter.store (0.0f);
}

juce::String SorvelGateNode::getDescription() const
{
    return "Noise Gate (ID: " + juce::String (getNodeId()) + ")";
}

bool SorvelGateNode::prepareProcessing (double sampleRate, int blockSize)
{
    processedSincePrepare = false;
    const int channels = juce::jmax (1, getProcessingChannels());
    updateChannelConfiguration (channels, channels);

    resetDetectors();
    fetchRawParameterPointers();
    smoothers.prepare (sampleRate, blockSize);

    const Settings s = readSettings();
    working = snapshot = s;
    smoothers.setParameterValue (thresholdKey, s.threshold, true);
    smoothers.setParameterValue (rangeKey, s.range, true);
    smoothers.setParameterValue (hysteresisKey, s.hysteresis, true);
    updateCoefficients();

    // Filter and delay line cover every channel the gate processes, and the
    // delay line the longest look-ahead: a block never re-sizes them.
    const int capacity = gateLookaheadCapacity (sampleRate);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, blockSize), (juce::uint32) maxChannels };

    detectorFilter.prepare (spec);
    detectorFilter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    detectorFilter.setCutoffFrequency (s.hpfFreq);
    lookaheadLine.prepare (spec);
    lookaheadLine.setMaximumDelayInSamples (capacity);
    lookaheadLine.reset();

    const int samples = lookaheadSamplesFor (s.lookahead, sampleRate);
    lookaheadSamples.store (samples);
    pendingDryDelay.store (-1);
    setDryPathDelay (capacity);
    setDryPathDelay (samples);
    return true;
}

} // namespace SorvelNodes
