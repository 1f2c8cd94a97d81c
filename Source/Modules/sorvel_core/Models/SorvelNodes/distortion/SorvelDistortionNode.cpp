#include "SorvelDistortionNode.h"

#include <sorvel_core/Models/SorvelNodes/base/NonFiniteSamples.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
using DistP = SorvelDistortionParameters;
namespace Shapers = DistortionShapers;

constexpr float distortionFilterQ = 0.70710677f;

float distortionDbToGain (float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

/** The oversampler's chunk at the base rate: the manager's buffers hold this
    many samples, so every chunk of a longer block is oversampled too. */
constexpr int distortionShaperChunk = SorvelDSP::OversamplingManager::minimumBlockCapacity;
} // namespace

SorvelDistortionNode::SorvelDistortionNode (int32_t id, int mode, float drive)
    : SorvelAudioNode (id, "Distortion", DistP::createNodeLayout(), true)
{
    refreshRawPointers();
    setTone (DistP::defaultTone);
    setMode (mode);
    setDrive (juce::jlimit (DistP::minDrive, DistP::maxDrive, drive));
    setPreGain (0.0f);
    setPostGain (0.0f);
    setTubeAsymmetry (0.0f);
    setTubeHarmonics (0.0f);

    driveValues.fill (DistP::defaultDrive);
    subsonicFilter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    toneFilter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
}

SorvelDistortionNode::~SorvelDistortionNode()
{
    // A rebuild waiting on the message thread must not run on a dying node.
    destroying = true;
    rebuildInvoker.cancelPendingUpdate();
}

//==============================================================================
void SorvelDistortionNode::setMode (int mode)
{
    const int previous = getMode();
    const int next = juce::jlimit (0, DistP::numModes - 1, mode);
    setParameterValue (DistP::modeId, (float) next);

    const float tone = getTone();
    if (previous == DistP::bitcrusher && next != DistP::bitcrusher && std::abs (tone - DistP::bitcrusherTone) <= 0.5f)
        setTone (DistP::defaultTone);
    else if (previous != DistP::bitcrusher && next == DistP::bitcrusher && std::abs (tone - DistP::defaultTone) <= 0.5f)
        setTone (DistP::bitcrusherTone);
}

int SorvelDistortionNode::getMode() const
{
    return juce::jlimit (0, DistP::numModes - 1, juce::roundToInt (getParameterValue (DistP::modeId)));
}

void SorvelDistortionNode::setDrive (float d)           { setParameterValue (DistP::driveId, juce::jlimit (DistP::minDrive, DistP::maxDrive, d)); }
float SorvelDistortionNode::getDrive() const            { return juce::jlimit (DistP::minDrive, DistP::maxDrive, getParameterValue (DistP::driveId)); }
void SorvelDistortionNode::setBitDepth (float b)        { setParameterValue (DistP::bitDepthId, juce::jlimit (DistP::minBits, DistP::maxBits, b)); }
float SorvelDistortionNode::getBitDepth() const         { return juce::jlimit (DistP::minBits, DistP::maxBits, getParameterValue (DistP::bitDepthId)); }
void SorvelDistortionNode::setSampleRateReduction (float a) { setParameterValue (DistP::reductionId, juce::jlimit (0.0f, 1.0f, a)); }
float SorvelDistortionNode::getSampleRateReduction() const  { return juce::jlimit (0.0f, 1.0f, getParameterValue (DistP::reductionId)); }
void SorvelDistortionNode::setOversamplingQuality (int q)   { setParameterValue (DistP::oversamplingId, (float) q); }
int SorvelDistortionNode::getOversamplingQuality() const    { return juce::jlimit (0, 4, juce::roundToInt (getParameterValue (DistP::oversamplingId))); }
void SorvelDistortionNode::setPreGain (float db)        { setParameterValue (DistP::preGainId, juce::jlimit (DistP::minGainDb, DistP::maxGainDb, db)); }
float SorvelDistortionNode::getPreGain() const          { return juce::jlimit (DistP::minGainDb, DistP::maxGainDb, getParameterValue (DistP::preGainId)); }
void SorvelDistortionNode::setPostGain (float db)       { setParameterValue (DistP::postGainId, juce::jlimit (DistP::minGainDb, DistP::maxGainDb, db)); }
float SorvelDistortionNode::getPostGain() const         { return juce::jlimit (DistP::minGainDb, DistP::maxGainDb, getParameterValue (DistP::postGainId)); }
void SorvelDistortionNode::setTone (float hz)           { setParameterValue (DistP::toneId, juce::jlimit (DistP::minTone, DistP::maxTone, hz)); }
float SorvelDistortionNode::getTone() const             { return juce::jlimit (DistP::minTone, DistP::maxTone, getParameterValue (DistP::toneId)); }
void SorvelDistortionNode::setToneMusical (float x)     { setTone (DistP::musicalToHz (x)); }
void SorvelDistortionNode::setTubeAsymmetry (float a)   { setParameterValue (DistP::asymmetryId, juce::jlimit (0.0f, 1.0f, a)); }
float SorvelDistortionNode::getTubeAsymmetry() const    { return juce::jlimit (0.0f, 1.0f, getParameterValue (DistP::asymmetryId)); }
void SorvelDistortionNode::setTubeHarmonics (float h)   { setParameterValue (DistP::harmonicsId, juce::jlimit (0.0f, 1.0f, h)); }
float SorvelDistortionNode::getTubeHarmonics() const    { return juce::jlimit (0.0f, 1.0f, getParameterValue (DistP::harmonicsId)); }
void SorvelDistortionNode::setDCBlockingEnabled (bool e) { setParameterValue (DistP::dcBlockingId, e ? 1.0f : 0.0f); }
bool SorvelDistortionNode::isDCBlockingEnabled() const  { return rawDcBlocking == nullptr || rawDcBlocking->load() > 0.5f; }

float SorvelDistortionNode::getToneMusical() const
{
    return juce::jlimit (0.0f, 1.0f, std::log (getTone() / 100.0f) / std::log (160.0f));
}

juce::String SorvelDistortionNode::getOversamplingQualityName (int quality)
{
    const auto names = DistP::oversamplingNames();
    return juce::isPositiveAndBelow (quality, names.size()) ? names[quality] : juce::String ("None");
}

juce::String SorvelDistortionNode::getDistortionModeName (int mode)
{
    const auto names = DistP::modeNames();
    return juce::isPositiveAndBelow (mode, names.size()) ? names[mode] : juce::String ("Unknown");
}

double SorvelDistortionNode::computeBitcrushTargetHz (float amount, double sampleRate) noexcept
{
    if (! (amount > 0.0f))
        return sampleRate > 0.0 ? sampleRate : 48000.0;

    const double a = (double) juce::jmin (amount, 1.0f);
    return std::exp (std::log (22050.0) + a * (std::log (200.0) - std::log (22050.0)));
}

//==============================================================================
void SorvelDistortionNode::refreshRawPointers()
{
    rawDrive = getRawParameterValue (DistP::driveId);
    rawMode = getRawParameterValue (DistP::modeId);
    rawBits = getRawParameterValue (DistP::bitDepthId);
    rawReduction = getRawParameterValue (DistP::reductionId);
    rawQuality = getRawParameterValue (DistP::oversamplingId);
    rawPreGain = getRawParameterValue (DistP::preGainId);
    rawPostGain = getRawParameterValue (DistP::postGainId);
    rawTone = getRawParameterValue (DistP::toneId);
    rawAsymmetry = getRawParameterValue (DistP::asymmetryId);
    rawHarmonics = getRawParameterValue (DistP::harmonicsId);
    rawDcBlocking = getRawParameterValue (DistP::dcBlockingId);
    rawMixValue = getRawParameterValue (DistP::mixId);
}

int SorvelDistortionNode::currentModeIndex() const noexcept
{
    return rawMode != nullptr ? juce::jlimit (0, DistP::numModes - 1, juce::roundToInt (rawMode->load())) : 0;
}

SorvelDistortionNode::OversamplerConfig SorvelDistortionNode::wantedConfig() const noexcept
{
    OversamplerConfig c;
    const int choice = rawQuality != nullptr ? juce::jlimit (0, 4, juce::roundToInt (rawQuality->load())) : 0;
    c.type = choice == SorvelDSP::OversamplingManager::typeAuto ? DistP::recommendedOversampling (currentModeIndex()) : choice;
    c.channels = juce::jlimit (1, SorvelDSP::OversamplingManager::maximumOversampledChannels, getProcessingChannels());
    c.linearPhase = hasMix() && juce::jlimit (0.0f, 1.0f, raw (rawMixValue, 1.0f)) < DryWetStage::fullWetMix ? 1 : 0;
    return c;
}

void SorvelDistortionNode::requestRebuildIfChanged() noexcept
{
    if (oversampling == nullptr)
        return;

    const auto wanted = wantedConfig();
    if (wanted == applied)
        return;

    applied = wanted;
    requested = wanted;
    requestedRate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    requestedBlock = getBlockSize() > 0 ? getBlockSize() : 512;
    rebuildPending.store (true);
    rebuildInvoker.triggerAsyncUpdate();
}

void SorvelDistortionNode::rebuildOversampler()
{
    if (destroying || ! rebuildPending.exchange (false) || oversampling == nullptr)
        return;

    if (requestedRate <= 0.0 || requestedBlock <= 0 || requested.channels <= 0)
        return;

    oversampling->setUseLinearPhase (requested.linearPhase != 0);
    oversampling->prepare (requestedRate, requestedBlock, requested.channels, requested.type);
}

void SorvelDistortionNode::resetShaperStates() noexcept
{
    hardClipStates.fill ({});
    foldbackStates.fill ({});
    // Phase 1 takes the first sample at once after a reset.
    crushStates.fill ({ 0.0f, 1.0 });
    lastMode = fadeFrom = fadeTo = -1;
    crossfading = fadeActive = false;
    fadeProgress = 0.0f;
}

void SorvelDistortionNode::snapSmoothers() noexcept
{
    driveSmoother.setCurrentAndTargetValue (juce::jlimit (DistP::minDrive, DistP::maxDrive, raw (rawDrive, DistP::defaultDrive)));
    toneSmoother.setCurrentAndTargetValue (juce::jlimit (DistP::minTone, DistP::maxTone, raw (rawTone, DistP::defaultTone)));
    asymmetrySmoother.setCurrentAndTargetValue (juce::jlimit (0.0f, 1.0f, raw (rawAsymmetry, 0.0f)));
    harmonicsSmoother.setCurrentAndTargetValue (juce::jlimit (0.0f, 1.0f, raw (rawHarmonics, 0.0f)));
}

//==============================================================================
bool SorvelDistortionNode::prepareProcessing (double sampleRate, int blockSize)
{
    refreshRawPointers();
    const int block = juce::jmax (1, blockSize);

    {
        const juce::SpinLock::ScopedLockType lock (processingLock);
        resetShaperStates();

        driveSmoother.reset (sampleRate, 0.015);
        toneSmoother.reset (sampleRate, 0.03);
        asymmetrySmoother.reset (sampleRate, 0.025);
        harmonicsSmoother.reset (sampleRate, 0.025);
        snapSmoothers();

        for (auto* g : { &preGain, &postGain })
        {
            g->prepare ({ sampleRate, (juce::uint32) block, (juce::uint32) maxChannels });
            g->setRampDurationSeconds (0.005);
        }

        storedPreDb = juce::jlimit (DistP::minGainDb, DistP::maxGainDb, raw (rawPreGain, 0.0f));
        storedPostDb = juce::jlimit (DistP::minGainDb, DistP::maxGainDb, raw (rawPostGain, 0.0f));
        preGain.setGainLinear (distortionDbToGain (storedPreDb));
        postGain.setGainLinear (distortionDbToGain (storedPostDb));
        preGain.reset();
        postGain.reset();

        // Both filters and the DC banks cover every channel at once, so the
        // audio path never prepares or resizes anything.
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) block, (juce::uint32) maxChannels };
        subsonicFilter.prepare (spec);
        subsonicFilter.setCutoffFrequency (30.0f);
        subsonicFilter.setResonance (distortionFilterQ);
        toneFilter.prepare (spec);
        toneFilter.setResonance (distortionFilterQ);
        storedToneCutoff = -1.0f;

        auto c20 = juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, 20.0f, distortionFilterQ);
        auto c35 = juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, 35.0f, distortionFilterQ);
        const juce::dsp::ProcessSpec mono { sampleRate, (juce::uint32) block, 1 };
        for (int c = 0; c < maxChannels; ++c)
        {
            dcBank20[(size_t) c].coefficients = c20;
            dcBank35[(size_t) c].coefficients = c35;
            dcBank20[(size_t) c].prepare (mono);
            dcBank35[(size_t) c].prepare (mono);
        }
        forcedDcLastBlock = false;
    }

    if (oversampling == nullptr)
        oversampling = std::make_unique<SorvelDSP::OversamplingManager> (SorvelDSP::OversamplingManager::maximumOversampledChannels,
                                                                         SorvelDSP::OversamplingManager::typeNone);

    rebuildPending.store (false);
    rebuildInvoker.cancelPendingUpdate();
    applied = wantedConfig();
    oversampling->setUseLinearPhase (applied.linearPhase != 0);
    oversampling->prepare (sampleRate, block, applied.channels, applied.type);

    setDryPathDelay (getLatencySamples());
    return true;
}

void SorvelDistortionNode::updateChannelConfiguration (int inputs, int outputs)
{
    SorvelAudioNode::updateChannelConfiguration (inputs, outputs);

    {
        const juce::SpinLock::ScopedLockType lock (processingLock);
        resetShaperStates();
    }

    if (oversampling != nullptr && isPrepared())
        requestRebuildIfChanged();
}

int SorvelDistortionNode::getLatencySamples() const
{
    return oversampling != nullptr && oversampling->isActive() ? oversampling->getLatencySamples() : 0;
}

juce::String SorvelDistortionNode::getDescription() const
{
    return "Distortion (ID: " + juce::String (getNodeId()) + ")";
}

SorvelAudioNode::MacroParamInfo SorvelDistortionNode::classifyParameter (const juce::String& id) const
{
    if (id == DistP::driveId || id == DistP::mixId)
        return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    if (id == DistP::oversamplingId || id == DistP::modeId)
        return { MacroParamInfo::Unclassified, MacroParamInfo::Blocked };

    return SorvelAudioNode::classifyParameter (id);
}

void SorvelDistortionNode::flushPendingParameterChangesForRender()
{
    refreshRawPointers();
    snapSmoothers();
    SorvelAudioNode::flushPendingParameterChangesForRender();
}

void SorvelDistortionNode::onParametersUpdatedForRender()
{
    refreshRawPointers();
    storedPreDb = juce::jlimit (DistP::minGainDb, DistP::maxGainDb, raw (rawPreGain, 0.0f));
    storedPostDb = juce::jlimit (DistP::minGainDb, DistP::maxGainDb, raw (rawPostGain, 0.0f));
    preGain.setGainLinear (distortionDbToGain (storedPreDb));
    postGain.setGainLinear (distortionDbToGain (storedPostDb));
    preGain.reset();
    postGain.reset();
    snapSmoothers();
}

void SorvelDistortionNode::onBypassChanged (bool nowBypassed)
{
    if (! nowBypassed)
        return;

    inputLevel.store (0.0f);
    outputLevel.store (0.0f);
    saturation.store (0.0f);

    if (! processingLock.tryEnter())
        return;

    resetShaperStates();
    subsonicFilter.reset();
    toneFilter.reset();
    for (int c = 0; c < maxChannels; ++c)
    {
        dcBank20[(size_t) c].reset();
        dcBank35[(size_t) c].reset();
    }
    storedPreDb = storedPostDb = -1000000.0f;
    storedToneCutoff = -1.0f;
    processingLock.exit();
}

void SorvelDistortionNode::requestStateReset()
{
    if (! processingLock.tryEnter())
        return;

    for (auto* s : { &driveSmoother, &toneSmoother, &asymmetrySmoother, &harmonicsSmoother })
        s->setCurrentAndTargetValue (s->getTargetValue());

    processingLock.exit();
}

bool SorvelDistortionNode::loadState (const juce::ValueTree& state)
{
    if (! state.isValid() || ! state.hasType ("SorvelNode"))
        return false;

    auto copy = state.createCopy();
    juce::ValueTree params;
    for (auto* name : { "PARAMETERS", "Parameters", "parameters" })
        if (! params.isValid())
            params = copy.getChildWithName (name);

    if (params.isValid())
    {
        for (auto child : params)
        {
            if (! child.hasType ("PARAM") || child.getProperty ("id").toString() != DistP::toneId || ! child.hasProperty ("value"))
                continue;

            const auto text = child.getProperty ("value").toString();
            const float v = text.containsOnly ("0123456789.-+eE") && text.isNotEmpty() ? text.getFloatValue() : 2000.0f;
            // The older tone control stored 0 … 1; the Hz control never goes below 100.
            if (v >= 0.0f && v <= 1.0f)
                child.setProperty ("value", DistP::musicalToHz (v), nullptr);
        }
    }

    return SorvelAudioNode::loadState (copy);
}

//==============================================================================
void SorvelDistortionNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0 || ! isPrepared())
        return;

    buffer.setNotClear();
    const auto block = audioengine::buffer::toView (buffer);

    if (! processingLock.tryEnter())
        return;

    runLockedSignalChain (block);
    processingLock.exit();
}

void SorvelDistortionNode::process (ProcessContext& context)
{
    auto& block = context.buffers.audio;

    if (block.getNumChannels() == 0 || context.numSamples == 0)
        return;

    if (! copyInputOrClear (block))
        return;

    processWithBypassAndMix (block, [this] (const AudioView& b)
    {
        if (! processingLock.tryEnter())
            return;

        runLockedSignalChain (b);
        processingLock.exit();
    });
}

void SorvelDistortionNode::runLockedSignalChain (const AudioView& block) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const int channels = (int) block.getNumChannels();
    const int n = (int) block.getNumFrames();

    // Parameters for this block.
    driveSmoother.setTargetValue (juce::jlimit (DistP::minDrive, DistP::maxDrive, raw (rawDrive, DistP::defaultDrive)));
    toneSmoother.setTargetValue (juce::jlimit (DistP::minTone, DistP::maxTone, raw (rawTone, DistP::defaultTone)));
    asymmetrySmoother.setTargetValue (juce::jlimit (0.0f, 1.0f, raw (rawAsymmetry, 0.0f)));
    harmonicsSmoother.setTargetValue (juce::jlimit (0.0f, 1.0f, raw (rawHarmonics, 0.0f)));
    const int mode = currentModeIndex();
    requestRebuildIfChanged();

    bool allowOversampling = true;
    if (channels > SorvelDSP::OversamplingManager::maximumOversampledChannels && oversampling != nullptr && oversampling->isActive()
        && DistP::recommendedOversampling (mode) != 0)
    {
        allowOversampling = false;
        errors.recordError (sorvel::InvalidChannelCount, "Oversampling bypassed: >8 channels", __FILE__, __LINE__);
    }

    replaceNonFiniteSamples (block);

    float inLevel = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        auto* s = block.getChannel ((uint32_t) c);
        for (int i = 0; i < n; ++i)
        {
            inLevel = juce::jmax (inLevel, std::abs (s[i]));
            s[i] += 1.0e-15f; // keeps the filter states out of the denormal range
        }
    }

    const int filtered = juce::jmin (channels, maxChannels);
    for (int c = 0; c < filtered; ++c)
    {
        auto* s = block.getChannel ((uint32_t) c);
        for (int i = 0; i < n; ++i)
            s[i] = subsonicFilter.processSample (c, s[i]);
    }

    applyGainStage (preGain, storedPreDb, raw (rawPreGain, 0.0f), block);
    const float sat = processShaper (block, mode, allowOversampling);
    applyGainStage (postGain, storedPostDb, raw (rawPostGain, 0.0f), block);
    applyToneFilter (block);

    const bool forced = DistP::isRectifierMode (mode)
                        || (DistP::isTubeMode (mode) && (harmonicsSmoother.getCurrentValue() > 0.001f || asymmetrySmoother.getCurrentValue() > 0.001f));
    if (isDCBlockingEnabled() || forced)
        applyDcBlocking (block, forced);
    forcedDcLastBlock = forced;

    float outLevel = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        auto* s = block.getChannel ((uint32_t) c);
        for (int i = 0; i < n; ++i)
        {
            if (! outputClampDisabled)
                s[i] = juce::jlimit (-1.0f, 1.0f, s[i]);
            outLevel = juce::jmax (outLevel, std::abs (s[i]));
        }
    }

    inputLevel.store (inLevel);
    outputLevel.store (outLevel);
    saturation.store (sat);
}

void SorvelDistortionNode::applyGainStage (juce::dsp::Gain<float>& gain, float& storedDb, float db, const AudioView& block) noexcept
{
    const float d = juce::jlimit (DistP::minGainDb, DistP::maxGainDb, db);
    if (std::abs (d - storedDb) > 1.0e-6f)
    {
        gain.setGainLinear (distortionDbToGain (d));
        storedDb = d;
    }

    const int channels = (int) block.getNumChannels();
    const int n = (int) block.getNumFrames();

    if (! gain.isSmoothing())
    {
        const float g = gain.getGainLinear();
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply (block.getChannel ((uint32_t) c), g, n);
        return;
    }

    // The ramp is shared by all channels: one gain per sample.
    for (int i = 0; i < n; ++i)
    {
        const float g = gain.processSample (1.0f);
        for (int c = 0; c < channels; ++c)
            block.getChannel ((uint32_t) c)[i] *= g;
    }
}

float SorvelDistortionNode::shape (int mode, float x, float d, float a, float h, int c) noexcept
{
    switch (mode)
    {
        case DistP::softClip:   return Shapers::tube (x, d, a, h);
        case DistP::hardClip:   return Shapers::hardClipAntiAliased (x, d, hardClipStates[(size_t) c]);
        case DistP::foldback:   return Shapers::foldbackAntiAliased (x, d, foldbackStates[(size_t) c]);
        case DistP::bitcrusher: return Shapers::bitCrush (x, d, crushBits, crushRate, getSampleRate(), crushStates[(size_t) c]);
        case DistP::rectifier:  return Shapers::rectify (x, d);
        case DistP::sine:       return Shapers::sineFold (x, d);
        default:                return x;
    }
}

float SorvelDistortionNode::processShaper (const AudioView& block, int mode, bool allowOversampling) noexcept
{
    // Crossfade bookkeeping: a change during a fade back to where it came
    // from runs the fade back from the point it reached.
    if (lastMode < 0)
    {
        crossfading = false;
        fadeFrom = fadeTo = mode;
        fadeProgress = 0.0f;
    }
    else if (mode != lastMode)
    {
        if (! crossfading)
        {
            crossfading = true;
            fadeFrom = lastMode;
            fadeTo = mode;
            fadeProgress = 0.0f;
        }
        else if (mode != fadeTo)
        {
            if (mode == fadeFrom)
            {
                std::swap (fadeFrom, fadeTo);
                fadeProgress = (float) crossfadeLength - fadeProgress;
            }
            else
            {
                fadeFrom = fadeTo;
                fadeTo = mode;
                fadeProgress = 0.0f;
            }
        }
    }
    fadeActive = crossfading && fadeProgress < (float) crossfadeLength && fadeFrom != fadeTo;

    crushBits = raw (rawBits, 8.0f);
    crushRate = computeBitcrushTargetHz (raw (rawReduction, 0.3f), getSampleRate());

    const int n = (int) block.getNumFrames();
    const int p = juce::jmin (n, maxParameterBlock);
    for (int i = 0; i < p; ++i)
    {
        driveValues[(size_t) i] = juce::jlimit (DistP::minDrive, DistP::maxDrive, driveSmoother.getNextValue());
        asymmetryValues[(size_t) i] = asymmetrySmoother.getNextValue();
        harmonicsValues[(size_t) i] = harmonicsSmoother.getNextValue();
    }
    if (n > p)
    {
        driveSmoother.skip (n - p);
        asymmetrySmoother.skip (n - p);
        harmonicsSmoother.skip (n - p);
    }

    const int last = p >= 2 ? p - 1 : 0;
    const int channels = juce::jmin ((int) block.getNumChannels(), maxChannels);
    float sat = 0.0f;

    const bool useOversampling = allowOversampling && mode != DistP::bitcrusher && oversampling != nullptr && oversampling->isActive();

    // The kernel of one chunk that starts at base sample chunkStart and is
    // chunkLength base samples long; it may run at the oversampled rate.
    auto kernel = [&] (juce::dsp::AudioBlock<float>& b, int chunkStart, int chunkLength) -> int
    {
        const int total = (int) b.getNumSamples();
        const int k = chunkLength > 0 && total / chunkLength >= 2 ? total / chunkLength : 1;
        const int ch = juce::jmin ((int) b.getNumChannels(), channels);

        for (int i = 0; i < total; ++i)
        {
            const int base = chunkStart + i / k;
            const int j = juce::jmin (base, last);
            const float d = driveValues[(size_t) j], a = asymmetryValues[(size_t) j], h = harmonicsValues[(size_t) j];
            const float w = fadeActive ? juce::jlimit (0.0f, 1.0f, juce::jmin ((float) crossfadeLength, (float) base + fadeProgress) / (float) crossfadeLength)
                                       : 1.0f;

            for (int c = 0; c < ch; ++c)
            {
                float* s = b.getChannelPointer ((size_t) c);
                const float x = s[i];
                float y;

                if (fadeActive)
                    y = shape (fadeFrom, x, d, a, h, c) * Shapers::modeGain (fadeFrom) * (1.0f - w)
                        + shape (fadeTo, x, d, a, h, c) * Shapers::modeGain (fadeTo) * w;
                else
                    y = shape (mode, x, d, a, h, c) * Shapers::modeGain (mode);

                if (c == 0)
                    sat = juce::jmax (sat, std::abs (y - x));
                s[i] = y;
            }
        }
        return 0;
    };

    juce::dsp::AudioBlock<float> whole (block.data.channels, (size_t) block.getNumChannels(), (size_t) block.data.offset, (size_t) n);

    if (! useOversampling)
    {
        kernel (whole, 0, n);
    }
    else
    {
        for (int start = 0; start < n; start += distortionShaperChunk)
        {
            const int len = juce::jmin (distortionShaperChunk, n - start);
            auto part = whole.getSubBlock ((size_t) start, (size_t) len);
            oversampling->process (part, [&] (juce::dsp::AudioBlock<float>& b) { return kernel (b, start, len); });
        }
    }

    if (fadeActive)
    {
        fadeProgress = juce::jmin ((float) crossfadeLength, fadeProgress + (float) juce::jmax (1, n));
        if (fadeProgress >= (float) crossfadeLength)
        {
            crossfading = false;
            fadeFrom = fadeTo;
            fadeProgress = 0.0f;
        }
        lastMode = fadeTo;
    }
    else
    {
        lastMode = mode;
        if (! crossfading)
            fadeFrom = mode;
    }

    return sat;
}

void SorvelDistortionNode::applyToneFilter (const AudioView& block) noexcept
{
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    const float ceiling = (float) (0.49 * rate);
    const int k = juce::jmin ((int) block.getNumChannels(), maxChannels);
    const int n = (int) block.getNumFrames();

    auto setCutoff = [&] (float v)
    {
        const float c = v < 20.0f ? 20.0f : juce::jmin (v, ceiling);
        if (std::abs (c - storedToneCutoff) > 0.01f)
        {
            toneFilter.setCutoffFrequency (c);
            storedToneCutoff = c;
        }
    };

    if (! toneSmoother.isSmoothing())
    {
        setCutoff (toneSmoother.getNextValue());
        for (int c = 0; c < k; ++c)
        {
            auto* s = block.getChannel ((uint32_t) c);
            for (int i = 0; i < n; ++i)
                s[i] = toneFilter.processSample (c, s[i]);
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        setCutoff (toneSmoother.getNextValue());
        for (int c = 0; c < k; ++c)
        {
            auto* s = block.getChannel ((uint32_t) c);
            s[i] = toneFilter.processSample (c, s[i]);
        }
    }
}

void SorvelDistortionNode::applyDcBlocking (const AudioView& block, bool forced) noexcept
{
    if (forced && ! forcedDcLastBlock)
        for (auto& f : dcBank35)
            f.reset();

    const int k = juce::jmin ((int) block.getNumChannels(), maxChannels);
    const int n = (int) block.getNumFrames();

    for (int c = 0; c < k; ++c)
    {
        auto* s = block.getChannel ((uint32_t) c);
        auto& f20 = dcBank20[(size_t) c];
        auto& f35 = dcBank35[(size_t) c];
        for (int i = 0; i < n; ++i)
        {
            float y = f20.processSample (s[i]);
            if (forced)
                y = f35.processSample (y);
            s[i] = y;
        }
    }
}

} // namespace SorvelNodes
