#include "SorvelParametricEQNode.h"

#include <sorvel_core/Models/SorvelNodes/base/NonFiniteSamples.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
using PeqNodeP = ParametricEQParameterFactory;
constexpr const char* peqBandStems[] = { "freq", "gain", "q", "type", "slope", "enable", "mute", "solo" };

bool peqPresent (const std::atomic<float>* p, float& out) noexcept
{
    if (p == nullptr)
        return false;
    out = p->load();
    return std::isfinite (out);
}

int peqRoundIndex (float v, int hi) noexcept
{
    return juce::jlimit (0, hi, (int) std::round (v));
}
} // namespace

SorvelParametricEQNode::SorvelParametricEQNode (int32_t id)
    : SorvelAudioNode (id, "Parametric EQ", PeqNodeP::createParameterLayout(), false)
{
    for (int b = 0; b < numBands; ++b)
    {
        bands[(size_t) b].frequency.setCurrentAndTargetValue (PeqNodeP::getDefaultBandFrequency (b));
        bands[(size_t) b].type = PeqNodeP::getDefaultBandType (b);
    }

    outputGain.setCurrentAndTargetValue (1.0f);

    auto& state = getParameterState();
    state.addParameterListener ("outputGain", this);
    state.addParameterListener ("selectedBand", this);
    for (int b = 0; b < numBands; ++b)
        for (auto* stem : peqBandStems)
            state.addParameterListener (PeqNodeP::makeBandParameterId (stem, b), this);

    cacheParameterPointers();
}

SorvelParametricEQNode::~SorvelParametricEQNode()
{
    auto& state = getParameterState();
    state.removeParameterListener ("outputGain", this);
    state.removeParameterListener ("selectedBand", this);
    for (int b = 0; b < numBands; ++b)
        for (auto* stem : peqBandStems)
            state.removeParameterListener (PeqNodeP::makeBandParameterId (stem, b), this);
}

void SorvelParametricEQNode::parameterChanged (const juce::String&, float)
{
    parametersDirty.store (true);
}

void SorvelParametricEQNode::cacheParameterPointers()
{
    rawOutputGain = getRawParameterValue ("outputGain");

    for (int b = 0; b < numBands; ++b)
    {
        auto& p = bandPointers[(size_t) b];
        auto get = [this, b] (const char* stem) { return getRawParameterValue (PeqNodeP::makeBandParameterId (stem, b)); };
        p = { get ("freq"), get ("gain"), get ("q"), get ("type"), get ("slope"), get ("enable"), get ("mute"), get ("solo") };
    }
}

//==============================================================================
// Setters: the record under the lock, then the parameter outside it.

void SorvelParametricEQNode::setBandFrequency (int band, float hz)
{
    if (! isValidBand (band)) return;
    const float v = juce::jlimit (PeqNodeP::minFrequency, PeqNodeP::maxFrequency, hz);
    {
        const juce::SpinLock::ScopedLockType lock (bandLock);
        bands[(size_t) band].setFrequencyTarget (v);
        bands[(size_t) band].dirty = true;
        parametersDirty.store (true);
    }
    setParameterValue (PeqNodeP::makeBandParameterId ("freq", band), v);
}

void SorvelParametricEQNode::setBandGain (int band, float dB)
{
    if (! isValidBand (band)) return;
    const float v = juce::jlimit (PeqNodeP::minGain, PeqNodeP::maxGain, dB);
    {
        const juce::SpinLock::ScopedLockType lock (bandLock);
        bands[(size_t) band].setGainTarget (v);
        bands[(size_t) band].dirty = true;
        parametersDirty.store (true);
    }
    setParameterValue (PeqNodeP::makeBandParameterId ("gain", band), v);
}

void SorvelParametricEQNode::setBandQ (int band, float q)
{
    if (! isValidBand (band)) return;
    const float v = juce::jlimit (PeqNodeP::minQ, PeqNodeP::maxQ, q);
    {
        const juce::SpinLock::ScopedLockType lock (bandLock);
        bands[(size_t) band].setQTarget (v);
        bands[(size_t) band].dirty = true;
        parametersDirty.store (true);
    }
    setParameterValue (PeqNodeP::makeBandParameterId ("q", band), v);
}

void SorvelParametricEQNode::setBandType (int band, int type)
{
    if (! isValidBand (band)) return;
    {
        const juce::SpinLock::ScopedLockType lock (bandLock);
        auto& b = bands[(size_t) band];
        if (b.type != type) { b.type = type; b.dirty = true; }
        parametersDirty.store (true);
    }
    setParameterValue (PeqNodeP::makeBandParameterId ("type", band), (float) type);
}

void SorvelParametricEQNode::setBandSlope (int band, int slope)
{
    if (! isValidBand (band)) return;
    {
        const juce::SpinLock::ScopedLockType lock (bandLock);
        auto& b = bands[(size_t) band];
        if (b.slope != slope) { b.slope = slope; b.dirty = true; }
        parametersDirty.store (true);
    }
    setParameterValue (PeqNodeP::makeBandParameterId ("slope", band), (float) slope);
}

void SorvelParametricEQNode::setBandEnabled (int band, bool on)
{
    if (! isValidBand (band)) return;
    {
        const juce::SpinLock::ScopedLockType lock (bandLock);
        bands[(size_t) band].enabled = on;
        bands[(size_t) band].dirty = true;
        parametersDirty.store (true);
    }
    setParameterValue (PeqNodeP::makeBandParameterId ("enable", band), on ? 1.0f : 0.0f);
}

void SorvelParametricEQNode::setBandMuted (int band, bool on)
{
    if (! isValidBand (band)) return;
    {
        const juce::SpinLock::ScopedLockType lock (bandLock);
        bands[(size_t) band].muted = on;
        parametersDirty.store (true);
    }
    setParameterValue (PeqNodeP::makeBandParameterId ("mute", band), on ? 1.0f : 0.0f);
}

void SorvelParametricEQNode::setBandSolo (int band, bool on)
{
    if (! isValidBand (band)) return;
    {
        const juce::SpinLock::ScopedLockType lock (bandLock);
        bands[(size_t) band].soloed = on;
        parametersDirty.store (true);
    }
    setParameterValue (PeqNodeP::makeBandParameterId ("solo", band), on ? 1.0f : 0.0f);
}

void SorvelParametricEQNode::clearAllSolo()
{
    for (int b = 0; b < numBands; ++b)
        setBandSolo (b, false);
}

float SorvelParametricEQNode::getBandFrequency (int band) const
{
    if (! isValidBand (band)) return 1000.0f;
    const juce::SpinLock::ScopedLockType lock (bandLock);
    return bands[(size_t) band].frequency.getTargetValue();
}

float SorvelParametricEQNode::getBandGain (int band) const
{
    if (! isValidBand (band)) return 0.0f;
    const juce::SpinLock::ScopedLockType lock (bandLock);
    return bands[(size_t) band].gain.getTargetValue();
}

float SorvelParametricEQNode::getBandQ (int band) const
{
    if (! isValidBand (band)) return PeqNodeP::defaultQ;
    const juce::SpinLock::ScopedLockType lock (bandLock);
    return bands[(size_t) band].q.getTargetValue();
}

int SorvelParametricEQNode::getBandType (int band) const   { if (! isValidBand (band)) return 0; const juce::SpinLock::ScopedLockType l (bandLock); return bands[(size_t) band].type; }
int SorvelParametricEQNode::getBandSlope (int band) const  { if (! isValidBand (band)) return 0; const juce::SpinLock::ScopedLockType l (bandLock); return bands[(size_t) band].slope; }
bool SorvelParametricEQNode::isBandEnabled (int band) const { if (! isValidBand (band)) return false; const juce::SpinLock::ScopedLockType l (bandLock); return bands[(size_t) band].enabled; }
bool SorvelParametricEQNode::isBandMuted (int band) const   { if (! isValidBand (band)) return false; const juce::SpinLock::ScopedLockType l (bandLock); return bands[(size_t) band].muted; }
bool SorvelParametricEQNode::isBandSoloed (int band) const  { if (! isValidBand (band)) return false; const juce::SpinLock::ScopedLockType l (bandLock); return bands[(size_t) band].soloed; }

bool SorvelParametricEQNode::isAnyBandSoloed() const noexcept
{
    for (auto& b : bands)
        if (b.soloed)
            return true;
    return false;
}

//==============================================================================
void SorvelParametricEQNode::pullParameterChanges() noexcept
{
    float v = 0.0f;
    outputGain.setTargetValue (peqPresent (rawOutputGain, v) ? (v > -100.0f ? std::pow (10.0f, 0.05f * v) : 0.0f) : 1.0f);

    for (int i = 0; i < numBands; ++i)
    {
        auto& b = bands[(size_t) i];
        const auto& p = bandPointers[(size_t) i];
        bool changed = false;

        const float f = juce::jlimit (PeqNodeP::minFrequency, PeqNodeP::maxFrequency,
                                      peqPresent (p.freq, v) ? v : PeqNodeP::getDefaultBandFrequency (i));
        const float g = peqPresent (p.gain, v) ? juce::jlimit (PeqNodeP::minGain, PeqNodeP::maxGain, v) : 0.0f;
        const float q = peqPresent (p.q, v) ? juce::jlimit (PeqNodeP::minQ, PeqNodeP::maxQ, v) : PeqNodeP::defaultQ;

        if (std::abs (f - b.frequency.getTargetValue()) > 1.0e-6f) { b.frequency.setTargetValue (f); changed = true; }
        if (std::abs (g - b.gain.getTargetValue()) > 1.0e-6f)      { b.gain.setTargetValue (g); changed = true; }
        if (std::abs (q - b.q.getTargetValue()) > 1.0e-6f)         { b.q.setTargetValue (q); changed = true; }

        const int type = peqPresent (p.type, v) ? peqRoundIndex (v, 6) : 0;
        const int slope = peqPresent (p.slope, v) ? peqRoundIndex (v, 2) : 0;
        if (type != b.type)   { b.type = type; changed = true; }
        if (slope != b.slope) { b.slope = slope; changed = true; }

        if (peqPresent (p.enable, v) && (v > 0.5f) != b.enabled) { b.enabled = v > 0.5f; changed = true; }

        b.muted = peqPresent (p.mute, v) && v > 0.5f;
        b.soloed = peqPresent (p.solo, v) && v > 0.5f;

        if (changed)
        {
            b.dirty = true;
            parametersDirty.store (true);
        }
    }
}

void SorvelParametricEQNode::pullAllParameters() noexcept
{
    float v = 0.0f;

    for (int i = 0; i < numBands; ++i)
    {
        auto& b = bands[(size_t) i];
        const auto& p = bandPointers[(size_t) i];
        b.frequency.setTargetValue (peqPresent (p.freq, v) ? v : PeqNodeP::getDefaultBandFrequency (i));
        b.gain.setTargetValue (peqPresent (p.gain, v) ? v : 0.0f);
        b.q.setTargetValue (peqPresent (p.q, v) ? v : PeqNodeP::defaultQ);
        b.enabled = peqPresent (p.enable, v) && v > 0.5f;
        b.muted = peqPresent (p.mute, v) && v > 0.5f;
        b.soloed = peqPresent (p.solo, v) && v > 0.5f;
        b.type = peqPresent (p.type, v) ? peqRoundIndex (v, 6) : 0;
        b.slope = peqPresent (p.slope, v) ? peqRoundIndex (v, 2) : 0;
        b.dirty = true;
    }

    parametersDirty.store (true);
}

void SorvelParametricEQNode::snapAllSmoothers() noexcept
{
    for (auto& b : bands)
    {
        b.frequency.setCurrentAndTargetValue (b.frequency.getTargetValue());
        b.gain.setCurrentAndTargetValue (b.gain.getTargetValue());
        b.q.setCurrentAndTargetValue (b.q.getTargetValue());
    }

    outputGain.setCurrentAndTargetValue (outputGain.getTargetValue());
}

void SorvelParametricEQNode::rebuildEnabledBands() noexcept
{
    for (auto& b : bands)
        if (b.enabled && eqSampleRate > 0.0)
            b.updateCoefficientsInPlace (eqSampleRate);
}

void SorvelParametricEQNode::applyParametersNow()
{
    const juce::SpinLock::ScopedLockType lock (bandLock);
    pullParameterChanges();
    snapAllSmoothers();
    rebuildEnabledBands();
}

//==============================================================================
void SorvelParametricEQNode::processBands (const AudioView& block) noexcept
{
    const int c = (int) block.getNumChannels();
    const int n = (int) block.getNumFrames();

    if (c == 0 || n == 0)
        return;

    const juce::ScopedNoDenormals noDenormals;

    replaceNonFiniteSamples (block);

    for (int ch = maxChannels; ch < c; ++ch)
        std::fill_n (block.getChannel ((uint32_t) ch), n, 0.0f);

    const int channels = juce::jmin (c, maxChannels);

    if (parametersDirty.exchange (false))
        for (auto& b : bands)
            b.dirty = true;

    const bool anySolo = isAnyBandSoloed();
    std::array<float, subBlockSize> gains {};

    for (int start = 0; start < n; start += subBlockSize)
    {
        const int s = juce::jmin (subBlockSize, n - start);

        for (auto& b : bands)
        {
            if (! b.enabled)
                continue;

            b.advance (s);

            if (b.dirty || b.isRamping() || b.activeStages != b.stagesNeeded())
            {
                b.updateCoefficientsInPlace (eqSampleRate);
                b.dirty = false;
            }
        }

        for (int i = 0; i < s; ++i)
            gains[(size_t) i] = outputGain.getNextValue();

        for (int ch = 0; ch < channels; ++ch)
        {
            float* samples = block.getChannel ((uint32_t) ch) + start;

            for (auto& b : bands)
                if (b.enabled && ! b.muted && (! anySolo || b.soloed))
                    b.process (samples, s, ch);

            juce::FloatVectorOperations::multiply (samples, gains.data(), s);
        }
    }
}

void SorvelParametricEQNode::processAudioBlock (const AudioView& block)
{
    const juce::ScopedNoDenormals noDenormals;
    const int channels = (int) block.getNumChannels();
    const int frames = (int) block.getNumFrames();

    if (eqSampleRate <= 0.0 || isBypassed() || channels == 0 || frames == 0)
        return;

    const juce::SpinLock::ScopedTryLockType lock (bandLock);
    if (! lock.isLocked())
        return;

    pullParameterChanges();

    if (lastChannelCount.load() != channels)
        lastChannelCount.store (channels);

    const auto equalised = block.getChannelRange (0, (uint32_t) juce::jmin (channels, maxChannels));
    const int captured = captureInput (equalised);
    processBands (equalised);
    publishSpectrumFrames (captured, juce::jmin (frames, captureSamples), equalised);

    auto peakOf = [&block, frames] (uint32_t ch)
    {
        auto range = juce::FloatVectorOperations::findMinAndMax (block.getChannel (ch), frames);
        return juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
    };

    const float left = peakOf (0);
    outputPeakLeft.store (left);
    outputPeakRight.store (channels > 1 ? peakOf (1) : left);
}

void SorvelParametricEQNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    processAudioBlock (audioengine::buffer::toView (buffer));
}

//==============================================================================
bool SorvelParametricEQNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    // Older saves keep each band in a child "Band<index>" ("Band0" is band 1).
    bool migrated = false;

    for (int i = 0; i < numBands; ++i)
    {
        const auto child = state.getChildWithName ("Band" + juce::String (i));
        if (! child.isValid())
            continue;

        migrated = true;
        auto set = [this, i] (const char* stem, float v) { setParameterValue (PeqNodeP::makeBandParameterId (stem, i), v); };
        set ("freq", (float) child.getProperty ("frequency", PeqNodeP::getDefaultBandFrequency (i)));
        set ("gain", (float) child.getProperty ("gain", 0.0f));
        set ("q", (float) child.getProperty ("q", PeqNodeP::defaultQ));
        set ("type", (float) (int) child.getProperty ("type", 0));
        set ("slope", (float) (int) child.getProperty ("slope", 0));
        set ("enable", (bool) child.getProperty ("enabled", true) ? 1.0f : 0.0f);
        set ("mute", (bool) child.getProperty ("muted", false) ? 1.0f : 0.0f);
        set ("solo", (bool) child.getProperty ("soloed", false) ? 1.0f : 0.0f);
    }

    if (state.hasProperty ("outputGain"))
    {
        setParameterValue ("outputGain", (float) state.getProperty ("outputGain"));
        migrated = true;
    }

    if (migrated)
        applyParametersNow();
    else
        parametersDirty.store (true);

    return true;
}

void SorvelParametricEQNode::onParametersUpdatedForRender()
{
    const juce::SpinLock::ScopedLockType lock (bandLock);
    cacheParameterPointers();
    pullAllParameters();
    pullParameterChanges();
    snapAllSmoothers();

    if (eqSampleRate <= 0.0)
        eqSampleRate = 48000.0;

    rebuildEnabledBands();
    parametersDirty.store (true);
}

SorvelAudioNode::MacroParamInfo SorvelParametricEQNode::classifyParameter (const juce::String& id) const
{
    if (id == "outputGain")
        return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    for (int b = 0; b < numBands; ++b)
        if (id == PeqNodeP::makeBandParameterId ("freq", b) || id == PeqNodeP::makeBandParameterId ("gain", b)
            || id == PeqNodeP::makeBandParameterId ("q", b))
            return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    return SorvelAudioNode::classifyParameter (id);
}

bool SorvelParametricEQNode::prepareProcessing (double sampleRate, int blockSize)
{
    const juce::SpinLock::ScopedLockType lock (bandLock);
    eqSampleRate = sampleRate;
    SpectrumDataProvider::sampleRate.store (sampleRate);
    SpectrumDataProvider::prepare (captureChannels, 4 * blockSize);
    outputGain.reset (sampleRate, 0.05);
    outputGain.setCurrentAndTargetValue (1.0f);

    for (auto& b : bands)
        b.prepare (sampleRate);

    cacheParameterPointers();
    pullAllParameters();
    pullParameterChanges();
    snapAllSmoothers();
    rebuildEnabledBands();

    for (auto& b : bands)
        b.resetState();

    return true;
}

void SorvelParametricEQNode::process (ProcessContext& context)
{
    auto& block = context.buffers.audio;

    if (block.getNumChannels() == 0 || context.numSamples == 0)
        return;

    if (! copyInputOrKeep (block))
        return;

    const juce::SpinLock::ScopedTryLockType lock (bandLock);
    if (! lock.isLocked())
        return;

    const int captured = captureInput (block);
    const int frames = juce::jmin ((int) block.getNumFrames(), captureSamples);

    applyPendingBypassChanges();

    if (isBypassed())
    {
        // The displays still move: the untouched input on both sides.
        const float* input[captureChannels] { captureBuffer.getReadPointer (0), captureBuffer.getReadPointer (1) };
        storeBlock (captured, frames, input, input);
        return;
    }

    pullParameterChanges();

    if (isPrepared())
    {
        processBands (block);
        publishSpectrumFrames (captured, frames, block);
    }
}

//==============================================================================
int SorvelParametricEQNode::captureInput (const AudioView& block) noexcept
{
    const int channels = juce::jmin ((int) block.getNumChannels(), captureChannels);
    const int frames = juce::jmin ((int) block.getNumFrames(), captureSamples);

    for (int ch = 0; ch < channels; ++ch)
        captureBuffer.copyFrom (ch, 0, block.getChannel ((uint32_t) ch), frames);

    return channels;
}

void SorvelParametricEQNode::publishSpectrumFrames (int channels, int frames, const AudioView& after) noexcept
{
    const float* before[captureChannels] { captureBuffer.getReadPointer (0), captureBuffer.getReadPointer (1) };
    const float* output[captureChannels] { nullptr, nullptr };
    for (int ch = 0; ch < channels; ++ch)
        output[ch] = after.getChannel ((uint32_t) ch);

    storeBlock (channels, frames, before, output);
}

void SorvelParametricEQNode::getBandFrequencyResponse (int band, float* magnitudes, int count, float lowestHz,
                                                       float highestHz, double sampleRateHz)
{
    if (! isValidBand (band) || magnitudes == nullptr || count <= 0)
        return;

    std::fill_n (magnitudes, count, 1.0f);

    if (sampleRateHz <= 0.0)
        return;

    BandResponseCache::Key key;
    bool enabled = false, muted = false;
    {
        const juce::SpinLock::ScopedLockType lock (bandLock);
        const auto& b = bands[(size_t) band];
        const auto& p = bandPointers[(size_t) band];
        float v = 0.0f;
        // The parameters lead: a display shows a change before a block has pulled it.
        enabled = peqPresent (p.enable, v) ? v > 0.5f : b.enabled;
        muted = peqPresent (p.mute, v) ? v > 0.5f : b.muted;
        key.frequency = juce::jlimit (20.0f, (float) (0.49 * sampleRateHz), b.frequency.getTargetValue());
        key.gain = b.gain.getTargetValue();
        key.q = b.q.getTargetValue();
        key.type = b.type;
        key.slope = b.slope;
        key.sampleRate = sampleRateHz;
    }

    if (! enabled || muted)
        return;

    // Log spacing needs positive bounds.
    const double lowest = juce::jmax (1.0e-3, (double) lowestHz);
    const double highest = juce::jmax (lowest, (double) highestHz);
    responseCaches[(size_t) band].evaluate (key, magnitudes, count, lowest, highest);
}

} // namespace SorvelNodes
