#include "SorvelCompressorNode.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using CompP = SorvelCompressorParameters;

// The six smoothed parameters in the order of Settings, with their ramp kinds.
constexpr const char* compressorSmoothedIds[] = { CompP::thresholdId, CompP::ratioId, CompP::attackId,
                                                  CompP::releaseId, CompP::makeupId, CompP::kneeId };
constexpr int compressorSmoothingKinds[] = { 2, 3, 4, 5, 0, 2 };

float compressorLevelDb (float level) noexcept
{
    return level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -100.0f;
}

float compressorOnePole (double samples) noexcept
{
    return (float) (1.0 - std::exp (-1.0 / juce::jmax (samples, 1.0)));
}
} // namespace

SorvelCompressorNode::SorvelCompressorNode (int32_t id, float thresholdDb)
    : SorvelAudioNode (id, "Compressor", CompP::createNodeLayout (thresholdDb), true)
{
    working.threshold = cached.threshold = CompP::clamp (CompP::thresholdId, thresholdDb);

    // Every smoothed id is registered here; preparation only re-times the ramps.
    const Settings initial = readSettings();
    const float values[] = { initial.threshold, initial.ratio, initial.attack, initial.release, initial.makeup, initial.knee };

    for (size_t i = 0; i < keys.size(); ++i)
    {
        keys[i] = SmoothedParameterManager::keyFor (compressorSmoothedIds[i]);
        smoothers.addParameter (compressorSmoothedIds[i], compressorSmoothingKinds[i], values[i]);
    }

    fetchRawParameterPointers();
    updateCoefficients();
}

SorvelCompressorNode::~SorvelCompressorNode() = default;

//==============================================================================
void SorvelCompressorNode::setThreshold (float v)   { setParameterValue (CompP::thresholdId, CompP::clamp (CompP::thresholdId, v)); }
void SorvelCompressorNode::setRatio (float v)       { setParameterValue (CompP::ratioId, CompP::clamp (CompP::ratioId, v)); }
void SorvelCompressorNode::setAttack (float v)      { setParameterValue (CompP::attackId, CompP::clamp (CompP::attackId, v)); }
void SorvelCompressorNode::setRelease (float v)     { setParameterValue (CompP::releaseId, CompP::clamp (CompP::releaseId, v)); }
void SorvelCompressorNode::setMakeupGain (float v)  { setParameterValue (CompP::makeupId, CompP::clamp (CompP::makeupId, v)); }
void SorvelCompressorNode::setKneeWidth (float v)   { setParameterValue (CompP::kneeId, CompP::clamp (CompP::kneeId, v)); }
void SorvelCompressorNode::setChannelLink (bool on) { setParameterValue (CompP::linkId, on ? 1.0f : 0.0f); }
void SorvelCompressorNode::setDetectionMode (int m) { setParameterValue (CompP::detectionId, juce::jlimit (0.0f, 1.0f, (float) m)); }
void SorvelCompressorNode::setAutoMakeup (bool on)  { setParameterValue (CompP::autoMakeupId, on ? 1.0f : 0.0f); }

float SorvelCompressorNode::getThreshold() const  { return getParameterValue (CompP::thresholdId); }
float SorvelCompressorNode::getRatio() const      { return getParameterValue (CompP::ratioId); }
float SorvelCompressorNode::getAttack() const     { return getParameterValue (CompP::attackId); }
float SorvelCompressorNode::getRelease() const    { return getParameterValue (CompP::releaseId); }
float SorvelCompressorNode::getMakeupGain() const { return getParameterValue (CompP::makeupId); }
bool SorvelCompressorNode::getChannelLink() const { return getParameterValue (CompP::linkId) > 0.5f; }
int SorvelCompressorNode::getDetectionMode() const { return (int) (getParameterValue (CompP::detectionId) + 0.5f); }
bool SorvelCompressorNode::getAutoMakeup() const  { return getParameterValue (CompP::autoMakeupId) > 0.5f; }

float SorvelCompressorNode::getKneeWidth() const
{
    return rawKnee != nullptr ? rawKnee->load() : getParameterValue (CompP::kneeId);
}

//==============================================================================
float SorvelCompressorNode::computeGain (float x, float threshold, float knee, float invRatio) noexcept
{
    const float b = 1.0f - invRatio;
    const float d = x - threshold;
    float r = 0.0f;

    if (knee < 0.01f)
    {
        if (d <= 0.0f)
            return 1.0f;
        r = -b * d;
    }
    else if (d < -0.5f * knee)
    {
        return 1.0f;
    }
    else if (d > 0.5f * knee)
    {
        r = -b * d;
    }
    else
    {
        const float e = d + 0.5f * knee;
        r = -b * e * e / (2.0f * knee);
    }

    return r > -100.0f ? std::pow (10.0f, r * 0.05f) : 0.0f;
}

float SorvelCompressorNode::automaticMakeupDb (float threshold, float knee, float ratio) noexcept
{
    const float g = computeGain (0.0f, threshold, knee, ratio > 0.0f ? 1.0f / ratio : 1.0f);
    return g > 0.0f ? -juce::jmax (20.0f * std::log10 (g), -100.0f) : 100.0f;
}

//==============================================================================
void SorvelCompressorNode::fetchRawParameterPointers()
{
    rawThreshold = getRawParameterValue (CompP::thresholdId);
    rawRatio = getRawParameterValue (CompP::ratioId);
    rawAttack = getRawParameterValue (CompP::attackId);
    rawRelease = getRawParameterValue (CompP::releaseId);
    rawMakeup = getRawParameterValue (CompP::makeupId);
    rawKnee = getRawParameterValue (CompP::kneeId);
    rawLink = getRawParameterValue (CompP::linkId);
    rawDetection = getRawParameterValue (CompP::detectionId);
    rawAutoMakeup = getRawParameterValue (CompP::autoMakeupId);
}

SorvelCompressorNode::Settings SorvelCompressorNode::readSettings() const
{
    auto read = [this] (std::atomic<float>* raw, const char* id)
    {
        const float v = raw != nullptr ? raw->load() : getParameterValue (id);
        return CompP::clamp (id, v);
    };

    Settings s;
    s.threshold = read (rawThreshold, CompP::thresholdId);
    s.ratio = read (rawRatio, CompP::ratioId);
    s.attack = read (rawAttack, CompP::attackId);
    s.release = read (rawRelease, CompP::releaseId);
    s.makeup = read (rawMakeup, CompP::makeupId);
    s.knee = read (rawKnee, CompP::kneeId);
    return s;
}

void SorvelCompressorNode::updateParametersFromState() noexcept
{
    // The raw pointers are fetched at construction, so this reads atomics
    // only; the by-id path of readSettings never runs on the audio thread.
    const Settings s = readSettings();
    auto differs = [] (float a, float b) { return std::abs (a - b) > 1.0e-6f; };

    if (! primed || differs (s.threshold, cached.threshold) || differs (s.ratio, cached.ratio) || differs (s.attack, cached.attack)
        || differs (s.release, cached.release) || differs (s.makeup, cached.makeup) || differs (s.knee, cached.knee))
        pushSmoothedTargets (s, ! primed);

    channelLink = rawLink == nullptr || rawLink->load() > 0.5f;
    autoMakeup = rawAutoMakeup != nullptr && rawAutoMakeup->load() > 0.5f;
    detectionMode = rawDetection != nullptr ? (int) (rawDetection->load() + 0.5f) : 0;
}

void SorvelCompressorNode::pushSmoothedTargets (const Settings& s, bool snap) noexcept
{
    const float values[] = { s.threshold, s.ratio, s.attack, s.release, s.makeup, s.knee };

    for (size_t i = 0; i < keys.size(); ++i)
        smoothers.setParameterValue (keys[i], CompP::clamp (compressorSmoothedIds[i], values[i]), snap);

    cached = s;
}

void SorvelCompressorNode::takeSmoothedValues() noexcept
{
    working.threshold = smoothers.getNextValue (keys[0]);
    working.ratio = smoothers.getNextValue (keys[1]);
    working.attack = smoothers.getNextValue (keys[2]);
    working.release = smoothers.getNextValue (keys[3]);
    working.makeup = smoothers.getNextValue (keys[4]);
    working.knee = smoothers.getNextValue (keys[5]);
}

void SorvelCompressorNode::skipSmoothedValues (int samples) noexcept
{
    if (samples > 0)
        for (auto key : keys)
            smoothers.skip (key, samples);
}

void SorvelCompressorNode::updateCoefficients() noexcept
{
    const double fs = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;

    attackCoeff = compressorOnePole (working.attack * 0.001 * fs);
    releaseCoeff = peakReleaseCoeff = compressorOnePole (working.release * 0.001 * fs);
    rmsCoeff = compressorOnePole (0.01 * fs);
    inverseRatio = working.ratio > 0.0f ? 1.0f / working.ratio : 1.0f;
    autoMakeupDb = automaticMakeupDb (working.threshold, working.knee, working.ratio);
}

void SorvelCompressorNode::resetDetectors() noexcept
{
    envelopeDb.fill (-100.0f);
    envelopeStarted.fill (false);
    meanSquare.fill (0.0);
    peakEnvelope.fill (0.0f);
}

float SorvelCompressorNode::detect (int c, float x) noexcept
{
    if (detectionMode == 1)
    {
        auto& ms = meanSquare[(size_t) c];
        ms = juce::jmax (0.0, ((double) x * x - ms) * rmsCoeff + ms);
        return (float) std::sqrt (ms);
    }

    auto& env = peakEnvelope[(size_t) c];
    env = x <= env ? juce::jmax (0.0f, (x - env) * peakReleaseCoeff + env) : x;
    return env;
}

float SorvelCompressorNode::followEnvelope (int c, float level) noexcept
{
    auto& e = envelopeDb[(size_t) c];

    if (level <= e)
        e += (level - e) * releaseCoeff;
    else if (envelopeStarted[(size_t) c])
        e += (level - e) * attackCoeff;
    else
    {
        e = level;
        envelopeStarted[(size_t) c] = true;
    }

    return e;
}

//==============================================================================
void SorvelCompressorNode::processBlock (const AudioView& block) noexcept
{
    const int numChannels = (int) block.getNumChannels();
    const int numSamples = (int) block.getNumFrames();

    if (numChannels == 0 || numSamples == 0)
        return;

    updateParametersFromState();

    // Detectors cover the first maxChannels channels; channels beyond take the
    // gain of each sample, so none is left unprocessed.
    const int detected = juce::jmin (numChannels, maxChannels);
    float blockMinGain = 1.0f;
    const int historySize = (int) workingHistory.size();

    for (int start = 0; start < numSamples; start += subBlockSize)
    {
        const int s = juce::jmin (subBlockSize, numSamples - start);

        takeSmoothedValues();
        updateCoefficients();

        const float makeupDb = juce::jlimit (-60.0f, 60.0f, working.makeup + (autoMakeup ? autoMakeupDb : 0.0f));
        const float makeupLinear = std::pow (10.0f, makeupDb * 0.05f);

        for (int n = start; n < start + s; ++n)
        {
            float sampleGain = 1.0f;

            if (channelLink)
            {
                float level = 0.0f;

                for (int c = 0; c < detected; ++c)
                {
                    const float x = block.getChannel ((uint32_t) c)[n];
                    level = juce::jmax (level, detect (c, std::isfinite (x) ? std::abs (x) : 0.0f));
                }

                sampleGain = computeGain (followEnvelope (0, compressorLevelDb (level)), working.threshold, working.knee, inverseRatio);

                for (int c = 0; c < numChannels; ++c)
                {
                    float& x = block.getChannel ((uint32_t) c)[n];
                    x = std::isfinite (x) ? x * makeupLinear * sampleGain : 0.0f;
                }
            }
            else
            {
                for (int c = 0; c < detected; ++c)
                {
                    float& x = block.getChannel ((uint32_t) c)[n];
                    const float in = std::isfinite (x) ? x : 0.0f;
                    const float level = detect (c, std::abs (in));
                    const float g = computeGain (followEnvelope (c, compressorLevelDb (level)), working.threshold, working.knee, inverseRatio);
                    x = in * makeupLinear * g;
                    sampleGain = juce::jmin (sampleGain, g);
                }

                for (int c = detected; c < numChannels; ++c)
                {
                    float& x = block.getChannel ((uint32_t) c)[n];
                    x = std::isfinite (x) ? x * makeupLinear * sampleGain : 0.0f;
                }
            }

            blockMinGain = juce::jmin (blockMinGain, sampleGain);

            if (n < historySize)
                workingHistory[(size_t) n] = sampleGain > 0.0f ? juce::jmax (20.0f * std::log10 (sampleGain), -100.0f) : -100.0f;
        }

        skipSmoothedValues (s - 1);
    }

    const float reduction = blockMinGain > 0.0f ? juce::jlimit (-60.0f, 0.0f, 20.0f * std::log10 (blockMinGain)) : -60.0f;

    if (numSamples - 1 < historySize)
        lastGainReduction.store (workingHistory[(size_t) (numSamples - 1)]);

    if (numSamples < historySize)
        std::fill (workingHistory.begin() + numSamples, workingHistory.end(), 0.0f);

    {
        const juce::SpinLock::ScopedLockType lock (historyLock);
        std::swap (workingHistory, publishedHistory);
    }

    gainReductionMeter.store (reduction);
}

float SorvelCompressorNode::peakDb (const AudioView& block) noexcept
{
    float peak = 0.0f;

    for (uint32_t c = 0; c < block.getNumChannels(); ++c)
        for (uint32_t i = 0; i < block.getNumFrames(); ++i)
            if (std::isfinite (block.getChannel (c)[i]))
                peak = juce::jmax (peak, std::abs (block.getChannel (c)[i]));

    return peak <= 1.0e-10f ? -60.0f : juce::jmax (20.0f * std::log10 (peak), -100.0f);
}

void SorvelCompressorNode::processAudioBlock (const AudioView& block)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! isPrepared() || block.getNumChannels() == 0 || block.getNumFrames() == 0)
        return;

    inputLevelMeter.store (peakDb (block));
    processBlock (block);
    outputLevelMeter.store (peakDb (block));
    primed = true;
}

void SorvelCompressorNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    buffer.setNotClear();
    processAudioBlock (audioengine::buffer::toView (buffer));
}

std::vector<float> SorvelCompressorNode::getGainReductionHistory() const
{
    const juce::SpinLock::ScopedLockType lock (historyLock);
    return publishedHistory;
}

//==============================================================================
void SorvelCompressorNode::flushPendingParameterChangesForRender()
{
    fetchRawParameterPointers();
    SorvelAudioNode::flushPendingParameterChangesForRender();
}

void SorvelCompressorNode::onParametersUpdatedForRender()
{
    // Every smoother jumps at the next sub-block: a render starts on its final values.
    pushSmoothedTargets (readSettings(), true);
    working = cached;
    updateCoefficients();
}

uint64_t SorvelCompressorNode::computeParameterHash() const
{
    return combineParameterHash (SorvelAudioNode::computeParameterHash(), 3);
}

SorvelAudioNode::MacroParamInfo SorvelCompressorNode::classifyParameter (const juce::String& id) const
{
    for (auto* smoothed : compressorSmoothedIds)
        if (id == smoothed)
            return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    return SorvelAudioNode::classifyParameter (id);
}

void SorvelCompressorNode::onBypassChanged (bool bypassed)
{
    SorvelAudioNode::onBypassChanged (bypassed);

    if (bypassed)
    {
        gainReductionMeter.store (0.0f);
        outputLevelMeter.store (-60.0f);
    }
}

void SorvelCompressorNode::requestStateReset()
{
    primed = true;
}

juce::String SorvelCompressorNode::getDescription() const
{
    return "Professional Compressor (ID: " + juce::String (getNodeId()) + ")";
}

bool SorvelCompressorNode::prepareProcessing (double sampleRate, int blockSize)
{
    primed = false;
    updateChannelConfiguration (juce::jmax (1, getProcessingChannels()), juce::jmax (1, getProcessingChannels()));

    publishedHistory.assign ((size_t) juce::jmax (blockSize, 8192), 0.0f);
    workingHistory.assign (publishedHistory.size(), 0.0f);
    gainReductionMeter.store (0.0f);

    smoothers.prepare (sampleRate, blockSize);
    fetchRawParameterPointers();
    pushSmoothedTargets (readSettings(), true);
    working = cached;
    updateParametersFromState();
    updateCoefficients();
    resetDetectors();
    return true;
}

void SorvelCompressorNode::updateChannelConfiguration (int inputs, int outputs)
{
    SorvelAudioNode::updateChannelConfiguration (inputs, outputs);
    resetDetectors();
}

void SorvelCompressorNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    auto& block = context.buffers.audio;

    if (block.getNumChannels() == 0 || context.numSamples == 0)
        return;

    if (! copyInputOrKeep (block))
        return;

    inputLevelMeter.store (peakDb (block));
    processWithBypassAndMix (block, [this] (const AudioView& b) { processBlock (b); });
    outputLevelMeter.store (peakDb (block));
    primed = true;
}

} // namespace SorvelNodes
