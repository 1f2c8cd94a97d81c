// The real-time half of SorvelConvolutionReverbNode: preparation, the chain
// convolution → low cut → high cut → gain, the smoothing of the signal-path
// parameters, the two audio entries and the suspension of the audio path.

#include "ConvolutionIRLoadingMachinery.h"

#include <sorvel_core/Models/SorvelNodes/base/NonFiniteSamples.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
using ConvPathP = SorvelConvolutionReverbParameters;

constexpr int convolutionSubBlock = 32;

float convolutionDbToGain (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

bool convolutionOnMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return (mm != nullptr && mm->isThisTheMessageThread()) || sorvel::threading::HeadlessMessageThread::isCurrentThreadMessageThread();
}

// Biquad coefficients (b0, b1, b2, a1, a2 over a0 = 1) written into the
// filter's shared coefficient object in place: no allocation.
void convolutionWriteBiquad (juce::dsp::IIR::Coefficients<float>& target, double b0, double b1, double b2, double a1, double a2) noexcept
{
    auto* c = target.getRawCoefficients();
    c[0] = (float) b0;
    c[1] = (float) b1;
    c[2] = (float) b2;
    c[3] = (float) a1;
    c[4] = (float) a2;
}
} // namespace

//==============================================================================
SorvelConvolutionReverbNode::ScopedProcessingSuspension::ScopedProcessingSuspension (SorvelConvolutionReverbNode& n, bool isActive)
    : node (n), active (isActive)
{
    if (! active)
        return;

    node.suspensionAcknowledged.store (! node.isPrepared());
    node.suspensionRequested.store (true);

    // Everything the audio path reads is changed under the process lock,
    // which the audio path only try-locks; this wait only lets a running
    // block finish its chunk, so a late acknowledgement is merely noted.
    if (node.blockInFlight.load() != 0)
    {
        const auto start = juce::Time::getMillisecondCounter();

        while (node.blockInFlight.load() != 0 && juce::Time::getMillisecondCounter() - start < 100)
            juce::Thread::yield();

        if (node.blockInFlight.load() != 0)
            sorvel::logLine (sorvel::LogLevelInfo, "ConvolutionReverb", "Audio block still running after 100 ms; changes wait for the process lock");
    }

    node.suspensionAcknowledged.store (true);
}

SorvelConvolutionReverbNode::ScopedProcessingSuspension::~ScopedProcessingSuspension()
{
    if (! active)
        return;

    node.suspensionAcknowledged.store (true);
    node.suspensionRequested.store (false);
}

bool SorvelConvolutionReverbNode::ScopedProcessingSuspension::shouldSuspend (const SorvelConvolutionReverbNode& node, bool messageThreadOnly)
{
    return node.isPrepared() && ! node.suspensionRequested.load() && (! messageThreadOnly || convolutionOnMessageThread());
}

void SorvelConvolutionReverbNode::acknowledgeSuspension() noexcept
{
    suspensionAcknowledged.store (true);
}

//==============================================================================
float SorvelConvolutionReverbNode::readValue (std::atomic<float>* raw, const char* id) const
{
    return raw != nullptr ? raw->load() : getParameterValue (id);
}

void SorvelConvolutionReverbNode::fetchRawParameterPointers()
{
    rawGain = getRawParameterValue (ConvPathP::gainId);
    rawLowCut = getRawParameterValue (ConvPathP::lowCutId);
    rawHighCut = getRawParameterValue (ConvPathP::highCutId);
    rawSlope = getRawParameterValue (ConvPathP::slopeId);
    rawPitch = getRawParameterValue (ConvPathP::pitchId);
    rawAttack = getRawParameterValue (ConvPathP::attackId);
    rawHold = getRawParameterValue (ConvPathP::holdId);
    rawDecay = getRawParameterValue (ConvPathP::decayId);
    rawRelease = getRawParameterValue (ConvPathP::releaseId);
    rawPreDelay = getRawParameterValue (ConvPathP::preDelayId);
    rawReverse = getRawParameterValue (ConvPathP::reverseId);
}

void SorvelConvolutionReverbNode::refreshCachedValues()
{
    cached.gain = readValue (rawGain, ConvPathP::gainId);
    cached.lowCut = readValue (rawLowCut, ConvPathP::lowCutId);
    cached.highCut = readValue (rawHighCut, ConvPathP::highCutId);
    cached.slope = readValue (rawSlope, ConvPathP::slopeId);
    cached.pitch = readValue (rawPitch, ConvPathP::pitchId);
    cached.attack = readValue (rawAttack, ConvPathP::attackId);
    cached.hold = readValue (rawHold, ConvPathP::holdId);
    cached.decay = readValue (rawDecay, ConvPathP::decayId);
    cached.release = readValue (rawRelease, ConvPathP::releaseId);
    cached.preDelay = readValue (rawPreDelay, ConvPathP::preDelayId);
    cached.reverse = readValue (rawReverse, ConvPathP::reverseId) > 0.5f;
}

void SorvelConvolutionReverbNode::snapSmoothers()
{
    gainSmoother.setCurrentAndTargetValue (getParameterValue (ConvPathP::gainId));
    lowCutSmoother.setCurrentAndTargetValue (getParameterValue (ConvPathP::lowCutId));
    highCutSmoother.setCurrentAndTargetValue (getParameterValue (ConvPathP::highCutId));
    slopeSmoother.setCurrentAndTargetValue (getParameterValue (ConvPathP::slopeId));
}

void SorvelConvolutionReverbNode::configureDryDelay (int requested)
{
    juce::ignoreUnused (requested);

    // The base's dry path follows the engine's latency (0 for the uniform
    // partitioned engine this node builds).
    if (hasMix())
        setDryPathDelay (latency.load());
}

//==============================================================================
bool SorvelConvolutionReverbNode::isProcessedIRCurrent (double rate) const
{
    const uint64_t m = computeIRModificationHash();
    const int g = irGeneration.load();
    const juce::ScopedLock sl (stateLock);

    return processedIR != nullptr && processedIR->getNumSamples() > 0 && processedModificationHash == m && processedGeneration == g
           && std::abs (processedSampleRate - rate) < 0.01;
}

bool SorvelConvolutionReverbNode::prepareProcessing (double rate, int blockSize)
{
    const bool alreadySuspended = suspensionRequested.load();
    const bool background = usesBackgroundIRProcessing();
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) juce::jmax (512, 4 * blockSize), (juce::uint32) juce::jmax (16, channelCount.load()) };

    juce::MemoryBlock data;
    std::shared_ptr<const juce::AudioBuffer<float>> processed;
    double processedRate = 0.0;
    uint64_t processedHash = 0;
    int processedGen = 0;

    {
        const juce::ScopedLock sl (stateLock);
        if (irData.getSize() > 0) // the framework copies an empty block from a null pointer
            data = irData;
        processed = processedIR;
        processedRate = processedSampleRate;
        processedHash = processedModificationHash;
        processedGen = processedGeneration;
    }

    const uint64_t m = data.isEmpty() ? 0 : computeIRModificationHash();
    const int g = irGeneration.load();
    const bool rateMatches = std::abs (processedRate - rate) < 0.01;
    const bool current = processed != nullptr && processed->getNumSamples() > 0 && processedHash == m && processedGen == g && rateMatches;

    PreparationRecord previous;
    {
        const juce::ScopedLock pl (processLock);
        previous = record;
    }

    const bool specUnchanged = previous.valid && std::abs (previous.sampleRate - rate) < 0.01 && previous.maxBlock == (int) spec.maximumBlockSize
                               && previous.channels == (int) spec.numChannels;
    const bool sameIR = current && previous.hadIR && previous.modificationHash == processedHash && previous.generation == processedGen;
    const bool noIR = data.isEmpty() && ! hasIR.load() && ! previous.hadIR && previous.generation == g;

    if (specUnchanged && (sameIR || noIR))
    {
        // The engine already holds this IR (every load prepares it at once);
        // a new preparation only starts from silence.
        const juce::ScopedLock pl (processLock);
        chain.reset();
        latency.store (chain.get<0>().getLatency());
    }
    else
    {
        const ScopedProcessingSuspension suspension (*this, ! alreadySuspended && isPrepared());

        {
            const juce::ScopedLock pl (processLock);
            chainSpec = spec;
            chainPreparationFollows = true;
        }

        if (! data.isEmpty())
        {
            if (current)
                loadIntoConvolutionEngine (*processed, processedRate, false);
            else if (background)
            {
                if (processed != nullptr && processed->getNumSamples() > 0 && rateMatches)
                    loadIntoConvolutionEngine (*processed, processedRate, false);

                if (! processingPending.load())
                    requestBackgroundIRReprocess();
            }
            else
            {
                ingestIRData (data, false);
            }
        }

        const juce::ScopedLock pl (processLock);
        chainPreparationFollows = false;
        chain.prepare (spec);
        chain.get<3>().setRampDurationSeconds (0.0);
        latency.store (chain.get<0>().getLatency());

        record.valid = true;
        record.sampleRate = rate;
        record.maxBlock = (int) spec.maximumBlockSize;
        record.channels = (int) spec.numChannels;
        record.hadIR = hasIR.load();

        const juce::ScopedLock sl (stateLock);
        record.modificationHash = record.hadIR ? processedModificationHash : 0;
        record.generation = record.hadIR ? processedGeneration : irGeneration.load();
    }

    gainSmoother.reset ((int) std::floor (rate * 0.02));
    lowCutSmoother.reset ((int) std::floor (rate * 0.05));
    highCutSmoother.reset ((int) std::floor (rate * 0.05));
    slopeSmoother.reset ((int) std::floor (rate * 0.05));
    snapSmoothers();

    fetchRawParameterPointers();
    refreshCachedValues();

    {
        // The work buffer is swapped under the process lock: the audio path
        // may still hold it until the lock is ours.
        const juce::ScopedLock pl (processLock);

        if (workBuffer.getNumChannels() != (int) spec.numChannels || workBuffer.getNumSamples() != (int) spec.maximumBlockSize)
            workBuffer.setSize ((int) spec.numChannels, (int) spec.maximumBlockSize);

        workBuffer.clear();
    }

    configureDryDelay (juce::jmax (latency.load(), 2048));

    {
        const juce::ScopedLock pl (processLock);
        updateFilterCoefficients();
        chain.get<3>().setGainLinear (convolutionDbToGain (getParameterValue (ConvPathP::gainId)));
    }

    return true;
}

//==============================================================================
void SorvelConvolutionReverbNode::updateParametersFromAPVTS() noexcept
{
    auto differs = [] (float a, float b, float tolerance) { return std::abs (a - b) > tolerance; };

    if (rawGain != nullptr && rawLowCut != nullptr && rawHighCut != nullptr)
    {
        const float g = rawGain->load(), lo = rawLowCut->load(), hi = rawHighCut->load();

        if (differs (g, cached.gain, 1.0e-6f) || differs (lo, cached.lowCut, 1.0e-6f) || differs (hi, cached.highCut, 1.0e-6f))
        {
            const float previousGain = cached.gain;
            cached.gain = g;
            cached.lowCut = lo;
            cached.highCut = hi;

            if (std::abs (g - previousGain) > 3.0f)
                gainSmoother.setCurrentAndTargetValue (g);
            else
                gainSmoother.setTargetValue (g);

            lowCutSmoother.setTargetValue (lo);
            highCutSmoother.setTargetValue (hi);
        }
    }
    else
    {
        gainSmoother.setTargetValue (0.0f);
        lowCutSmoother.setTargetValue (ConvPathP::defaultLowCut);
        highCutSmoother.setTargetValue (ConvPathP::defaultHighCut);
    }

    if (rawSlope != nullptr)
    {
        const float q = rawSlope->load();

        if (differs (q, cached.slope, 1.0e-6f))
        {
            cached.slope = q;
            slopeSmoother.setTargetValue (q);
        }
    }

    // Raw pointers exist once constructed; the shaping values are read only
    // through them here, so the audio thread never looks a name up.
    if (rawPitch == nullptr || rawAttack == nullptr || rawHold == nullptr || rawDecay == nullptr || rawRelease == nullptr
        || rawPreDelay == nullptr || rawReverse == nullptr)
        return;

    const float pitch = rawPitch->load(), attack = rawAttack->load(), hold = rawHold->load(), decay = rawDecay->load(),
                release = rawRelease->load(), preDelay = rawPreDelay->load();
    const bool reverse = rawReverse->load() > 0.5f;

    if (! differs (pitch, cached.pitch, 0.01f) && ! differs (attack, cached.attack, 0.01f) && ! differs (hold, cached.hold, 0.01f)
        && ! differs (decay, cached.decay, 0.01f) && ! differs (release, cached.release, 0.01f)
        && ! differs (preDelay, cached.preDelay, 0.01f) && reverse == cached.reverse)
        return;

    cached.pitch = pitch;
    cached.attack = attack;
    cached.hold = hold;
    cached.decay = decay;
    cached.release = release;
    cached.preDelay = preDelay;
    cached.reverse = reverse;

    if (hasIR.load() && isPrepared())
    {
        irReloadRequested.store (true);
        postedWork.store (true);
        invoker->triggerAsyncUpdate();
    }
}

void SorvelConvolutionReverbNode::updateFilterCoefficients() noexcept
{
    const double fs = chainSpec.sampleRate;

    if (fs <= 0.0 || chain.get<1>().state == nullptr || chain.get<2>().state == nullptr)
        return;

    const float ceiling = (float) (0.49 * fs);
    const float fl = lowCutSmoother.getCurrentValue() < 20.0f ? 20.0f : juce::jmin (lowCutSmoother.getCurrentValue(), ceiling);
    const float fh = highCutSmoother.getCurrentValue() < 20.0f ? 20.0f : juce::jmin (highCutSmoother.getCurrentValue(), ceiling);
    const float q = juce::jmax (slopeSmoother.getCurrentValue(), 0.01f);

    if (fs != coeffRate || fl != coeffLow || fh != coeffHigh || q != coeffQ)
    {
        const double pi = juce::MathConstants<double>::pi;
        const double qd = q;

        {
            const double n = std::tan (pi * fl / fs);
            const double c = 1.0 / (1.0 + n / qd + n * n);
            convolutionWriteBiquad (*chain.get<1>().state, c, -2.0 * c, c, 2.0 * c * (n * n - 1.0), c * (1.0 - n / qd + n * n));
        }

        {
            const double n = 1.0 / std::tan (pi * fh / fs);
            const double c = 1.0 / (1.0 + n / qd + n * n);
            convolutionWriteBiquad (*chain.get<2>().state, c, 2.0 * c, c, 2.0 * c * (1.0 - n * n), c * (1.0 - n / qd + n * n));
        }

        coeffRate = fs;
        coeffLow = fl;
        coeffHigh = fh;
        coeffQ = q;
    }

    chain.get<3>().setGainLinear (convolutionDbToGain (gainSmoother.getCurrentValue()));
}

bool SorvelConvolutionReverbNode::runProcessorChain (juce::dsp::AudioBlock<float> block) noexcept
{
    if (suspensionRequested.load())
    {
        acknowledgeSuspension();
        return false;
    }

    uint8_t expected = 0;

    if (! blockInFlight.compare_exchange_strong (expected, 1))
        return false;

    bool ran = false;

    if (suspensionRequested.load())
    {
        acknowledgeSuspension();
    }
    else
    {
        juce::dsp::ProcessContextReplacing<float> context (block);
        chain.process (context);
        ran = true;
    }

    blockInFlight.store (0);
    return ran;
}

int SorvelConvolutionReverbNode::processWetChunk (juce::AudioBuffer<float>& buffer, int start, int length) noexcept
{
    const juce::ScopedTryLock tl (processLock);

    if (! tl.isLocked())
        return 0;

    const int e = juce::jmin (workBuffer.getNumChannels(), buffer.getNumChannels());
    const int k = juce::jmin (e, 2);
    const int n = juce::jmin (length, workBuffer.getNumSamples());

    if (e <= 0 || k <= 0 || n <= 0)
        return 0;

    for (int c = 0; c < k; ++c)
        workBuffer.copyFrom (c, 0, buffer, c, start, n);

    juce::dsp::AudioBlock<float> work (workBuffer.getArrayOfWritePointers(), (size_t) k, (size_t) n);

    if (! gainSmoother.isSmoothing() && ! lowCutSmoother.isSmoothing() && ! highCutSmoother.isSmoothing() && ! slopeSmoother.isSmoothing())
    {
        updateFilterCoefficients();

        if (! runProcessorChain (work))
            return 0;
    }
    else
    {
        for (int pos = 0; pos < n;)
        {
            const int s = juce::jmin (convolutionSubBlock, n - pos);
            gainSmoother.skip (s);
            lowCutSmoother.skip (s);
            highCutSmoother.skip (s);
            slopeSmoother.skip (s);
            updateFilterCoefficients();

            if (! runProcessorChain (work.getSubBlock ((size_t) pos, (size_t) s)))
                return 0;

            pos += s;
        }
    }

    for (int c = 0; c < k; ++c)
        buffer.copyFrom (c, start, workBuffer, c, 0, n);

    for (int c = k; c < e; ++c)
        buffer.clear (c, start, n);

    return n;
}

void SorvelConvolutionReverbNode::silenceLfeChannel (juce::AudioBuffer<float>& buffer) const noexcept
{
    const int channels = buffer.getNumChannels();

    if (channels >= 6 && channels <= 8 && buffer.getNumSamples() > 0 && ! isBypassed() && (rawMixValue != nullptr ? rawMixValue->load() : 1.0f) > 0.001f && ! buffer.hasBeenCleared())
        buffer.clear (3, 0, buffer.getNumSamples());
}

void SorvelConvolutionReverbNode::processWet (juce::AudioBuffer<float>& buffer) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    updateParametersFromAPVTS();

    if (isPrepared() && ! suspensionRequested.load() && hasIR.load())
    {
        if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
            return;

        if (workBuffer.getNumSamples() == 0)
        {
            sorvel::logLine (sorvel::LogLevelError, "ConvolutionReverb", "work buffer empty while an IR is loaded");
        }
        else
        {
            for (int pos = 0; pos < buffer.getNumSamples();)
            {
                const int done = processWetChunk (buffer, pos, juce::jmin (buffer.getNumSamples() - pos, workBuffer.getNumSamples()));

                if (done < 1)
                    break;

                pos += done;
            }
        }
    }

    if (isPrepared() && suspensionRequested.load())
        acknowledgeSuspension();

    silenceLfeChannel (buffer);
}

void SorvelConvolutionReverbNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    processWet (buffer);
}

void SorvelConvolutionReverbNode::processAudioBlock (const AudioView& block)
{
    const int channels = juce::jmin ((int) block.getNumChannels(), 16);
    float* pointers[16] = {};

    for (int c = 0; c < channels; ++c)
        pointers[c] = block.getChannel ((uint32_t) c);

    juce::AudioBuffer<float> view (pointers, channels, (int) block.getNumFrames());
    processWet (view);
}

void SorvelConvolutionReverbNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    auto& block = context.buffers.audio;

    updateParametersFromAPVTS();

    if (block.getNumChannels() == 0 || block.getNumFrames() == 0)
        return;

    copyInputOrKeep (block);
    replaceNonFiniteSamples (block);

    if (! suspensionRequested.load() && isPrepared() && hasIR.load())
    {
        processWithBypassAndMix (block, [this] (const AudioView& b) { processAudioBlock (b); });
        return;
    }

    if (suspensionRequested.load())
        acknowledgeSuspension();

    const int channels = juce::jmin ((int) block.getNumChannels(), 16);
    float* pointers[16] = {};

    for (int c = 0; c < channels; ++c)
        pointers[c] = block.getChannel ((uint32_t) c);

    juce::AudioBuffer<float> view (pointers, channels, (int) block.getNumFrames());
    silenceLfeChannel (view);
}

//==============================================================================
void SorvelConvolutionReverbNode::updateChannelConfiguration (int inputs, int outputs)
{
    const ScopedProcessingSuspension suspension (*this, ScopedProcessingSuspension::shouldSuspend (*this, true));

    SorvelAudioNode::updateChannelConfiguration (inputs, outputs);
    channelCount.store (inputs);

    if (! isPrepared())
        return;

    if (convolutionOnMessageThread())
    {
        applyChannelCount (inputs);
    }
    else
    {
        pendingChannelCount.store (inputs);
        channelRequest.store (true);
        postedWork.store (true);
        invoker->triggerAsyncUpdate();
    }
}

void SorvelConvolutionReverbNode::applyChannelCount (int n)
{
    if (n <= 0)
        return;

    const ScopedProcessingSuspension suspension (*this, ScopedProcessingSuspension::shouldSuspend (*this, false));
    channelCount.store (n);

    const juce::ScopedLock pl (processLock);
    record.valid = false;

    if (isPrepared())
    {
        const int frames = juce::jmax (512, 4 * getBlockSize());

        if (workBuffer.getNumChannels() != n || workBuffer.getNumSamples() != frames)
            workBuffer.setSize (n, frames);

        workBuffer.clear();
    }
}

//==============================================================================
void SorvelConvolutionReverbNode::flushPendingParameterChangesForRender()
{
    fetchRawParameterPointers();
    refreshCachedValues();
    snapSmoothers();

    // A render starts on the IR of the stored settings, made here and now,
    // and on an engine without a previous tail: two renders of one file are
    // the same samples.
    if (isPrepared() && ! getIRData().isEmpty() && ! isProcessedIRCurrent (getSampleRate()))
    {
        timer->stopTimer();
        thread->cancelPendingJob();
        processingPending.store (false);
        processIRSynchronously (getIRData(), false);
    }

    {
        const juce::ScopedLock pl (processLock);
        chain.reset();
        updateFilterCoefficients();
    }

    SorvelAudioNode::flushPendingParameterChangesForRender();
}

void SorvelConvolutionReverbNode::onParametersUpdatedForRender()
{
    if (rawGain != nullptr)    cached.gain = rawGain->load();
    if (rawLowCut != nullptr)  cached.lowCut = rawLowCut->load();
    if (rawHighCut != nullptr) cached.highCut = rawHighCut->load();
    if (rawSlope != nullptr)   cached.slope = rawSlope->load();

    snapSmoothers();
}

} // namespace SorvelNodes
