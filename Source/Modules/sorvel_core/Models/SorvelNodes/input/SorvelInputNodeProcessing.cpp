// The input node's audio path: preparation, the channel count, the source
// attachment, the engine-node face, the normalisation gain, EQ matching, the
// spectrum publication and the zero-copy diagnostics.

#include "SorvelInputNode.h"
#include "SorvelInputNodeListeners.h"

#include <sorvel_core/utils/FadeCurveLUT.h>

#include <cmath>

namespace SorvelNodes
{

namespace
{
    constexpr double rampSeconds = 0.05;
    constexpr int maxDiagnosticsPerReason = 8;

    int rampSteps (double sampleRate) noexcept
    {
        return (int) std::floor (sampleRate * rampSeconds);
    }

    /** Retargets a ramp: with steps it counts down to g, else it jumps. */
    void retarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp, float g) noexcept
    {
        if (g != ramp.getTargetValue())
            ramp.setTargetValue (g);
    }
}

int SorvelInputNode::sourceChannelsOf (GraphNode* node)
{
    return node != nullptr ? node->getNodeProperties().numberOfChannels : 0;
}

double SorvelInputNode::processingSampleRate() const noexcept
{
    const double prepared = preparedSampleRate.load();
    return prepared > 0.0 ? prepared : getSampleRate();
}

//==============================================================================
void SorvelInputNode::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    SorvelAudioNode::prepareToPlay (info);

    // The tables normally exist from start-up; filling them here (once per
    // process) keeps a node made without the application on the table path.
    sorvel::FadeCurveLUT::initialize();

    preparedBlockSize = info.blockSize;
    preparedSampleRate.store (info.sampleRate);
    preparedChannelCount.store (0);

    int ch = fileChannelCount.load();

    if (ch < 1)
    {
        GraphNode* current = nullptr;
        {
            const juce::SpinLock::ScopedLockType lock (sourceLock);
            current = source;
        }

        const int reported = sourceChannelsOf (current);
        ch = reported > 0 ? reported : channelCount.load();
    }

    ch = juce::jlimit (1, maxChannels, ch);

    SpectrumDataProvider::prepare (8, 4 * info.blockSize);
    SpectrumDataProvider::sampleRate.store (info.sampleRate);

    channelCount.store (ch);
    prepareEqMatcher (ch);
    preparedChannelCount.store (ch);

    gainRamps.resize ((size_t) juce::jmax (maxChannels, ch));
    const float g = normalizationGain.load();

    for (auto& ramp : gainRamps)
    {
        ramp.reset (rampSteps (info.sampleRate));
        ramp.setCurrentAndTargetValue (g);
    }

    refreshParameterCache();
    refreshFadeCurveTable (true);
    refreshFadeCurveTable (false);
}

void SorvelInputNode::prepareEqMatcher (int channels)
{
    const auto layout = channelLayout.size() == channels ? channelLayout : juce::AudioChannelSet::canonicalChannelSet (channels);
    eqMatcher.prepare (preparedSampleRate.load(), preparedBlockSize, channels, layout);
}

void SorvelInputNode::setChannelCount (int channels)
{
    const int c = juce::jlimit (1, maxChannels, channels);
    const int old = channelCount.exchange (c);

    if (preparedBlockSize < 1 || ! (preparedSampleRate.load() > 0.0))
        return;

    const auto wanted = (size_t) juce::jmax (maxChannels, c);

    if (gainRamps.size() != wanted)
        gainRamps.resize (wanted);

    if (c != old || c != preparedChannelCount.load())
    {
        const float g = normalizationGain.load();

        for (auto& ramp : gainRamps)
        {
            ramp.reset (rampSteps (preparedSampleRate.load()));
            ramp.setCurrentAndTargetValue (g);
        }

        prepareEqMatcher (c);
        preparedChannelCount.store (c);
    }

    if (c != old)
        scheduleTopologyNotification();
}

void SorvelInputNode::updateChannelConfiguration (int inputs, int outputs)
{
    SorvelAudioNode::updateChannelConfiguration (inputs, outputs);
    setChannelCount (outputs > 0 ? outputs : (inputs > 0 ? inputs : channelCount.load()));
}

//==============================================================================
void SorvelInputNode::adoptSourceChannelCount (GraphNode* node)
{
    const int reported = sourceChannelsOf (node);

    if (reported > 0 && (reported != channelCount.load() || reported != preparedChannelCount.load()))
        setChannelCount (reported);
}

void SorvelInputNode::setInternalInputNode (std::shared_ptr<audioengine::graph::Node> newSource)
{
    auto* raw = newSource.get();

    {
        const juce::SpinLock::ScopedLockType lock (sourceLock);

        if (ownedSource != nullptr)
        {
            retiredSources.push_back (ownedSource);

            if (callbackTimer != nullptr)
                callbackTimer->startTimer (5000);
        }

        ownedSource = std::move (newSource);
        source = raw;
    }

    if (raw != nullptr)
        adoptSourceChannelCount (raw);
}

void SorvelInputNode::setInternalInputNode (audioengine::graph::Node* newSource)
{
    {
        const juce::SpinLock::ScopedLockType lock (sourceLock);

        if (ownedSource != nullptr)
        {
            // The owned source stays owned; it is only no longer read.
            retiredSources.push_back (ownedSource);

            if (callbackTimer != nullptr)
                callbackTimer->startTimer (5000);
        }

        source = newSource;
    }

    if (newSource != nullptr)
    {
        adoptSourceChannelCount (newSource);
    }
    else
    {
        preparedChannelCount.store (0);
        setChannelCount (channelCount.load());
    }
}

SorvelAudioNode::GraphNode* SorvelInputNode::getInternalInputNode() const noexcept
{
    const juce::SpinLock::ScopedLockType lock (sourceLock);
    return source;
}

void SorvelInputNode::onSourceNodeChanged (audioengine::graph::Node* node)
{
    adoptSourceChannelCount (node);
}

std::vector<SorvelAudioNode::GraphNode*> SorvelInputNode::getDirectInputNodes()
{
    const juce::SpinLock::ScopedLockType lock (sourceLock);

    if (source != nullptr && ownedSource != nullptr)
        return { source };

    return {};
}

audioengine::graph::NodeProperties SorvelInputNode::getNodeProperties()
{
    audioengine::graph::NodeProperties props;
    props.hasAudio = true;
    props.hasMidi = false;

    int channels = fileChannelCount.load();

    if (channels <= 0)
    {
        GraphNode* owned = nullptr;
        {
            const juce::SpinLock::ScopedLockType lock (sourceLock);
            owned = source != nullptr && ownedSource != nullptr ? source : nullptr;
        }

        const int reported = sourceChannelsOf (owned);
        channels = reported > 0 ? reported : channelCount.load();
    }

    props.numberOfChannels = channels;
    props.latencyNumSamples = getLatencySamples();
    props.nodeID = (size_t) reinterpret_cast<uintptr_t> (this);
    return props;
}

//==============================================================================
void SorvelInputNode::updateNormalizationGain()
{
    float gain = 1.0f;
    const int type = normalizationType.load();

    if (type >= 1 && type <= 3)
    {
        float measure = 0.0f;

        if (type == 1)
            measure = sourcePeak.load();
        else if (type == 2)
            measure = sourceRms.load();
        else if (sourceLufs.load() > -70.0f)
            measure = std::pow (10.0f, sourceLufs.load() / 20.0f);

        if (measure > 0.0f)
        {
            gain = juce::jlimit (0.001f, 1000.0f, std::pow (10.0f, normalizationTarget.load() / 20.0f) / measure);

            if (! std::isfinite (gain))
                gain = 1.0f;
        }
    }

    normalizationGain.store (gain);
}

void SorvelInputNode::applyGainRamps (float* const* channels, int numChannels, int numSamples) noexcept
{
    const float g = normalizationGain.load();

    for (int c = 0; c < numChannels && c < (int) gainRamps.size(); ++c)
    {
        auto& ramp = gainRamps[(size_t) c];
        retarget (ramp, g);

        if (! ramp.isSmoothing())
        {
            const float v = ramp.getTargetValue();
            if (v != 1.0f)
                juce::FloatVectorOperations::multiply (channels[c], v, numSamples);
            continue;
        }

        for (int i = 0; i < numSamples; ++i)
            channels[c][i] *= ramp.getNextValue();
    }
}

void SorvelInputNode::applyNormalizationGain (const juce::dsp::AudioBlock<float>& block) noexcept
{
    if (gainDirty.exchange (false))
        updateNormalizationGain();

    if (std::abs (normalizationGain.load() - 1.0f) < 0.0001f)
        return;

    const int channels = juce::jmin ((int) block.getNumChannels(), maxChannels);

    for (int c = 0; c < channels; ++c)
        fadeChannels[(size_t) c] = block.getChannelPointer ((size_t) c);

    applyGainRamps (fadeChannels.data(), channels, (int) block.getNumSamples());
}

void SorvelInputNode::applyEqMatch (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto guard = createGenerationGuard();

    if (! guard && isDestroying())
        return;

    if (eqMatchingEnabled.load() && eqMatcher.isReadyToProcess())
        eqMatcher.processBlock (block);
}

void SorvelInputNode::publishSpectrumBlock (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.getNumChannels() == 0 || numSamples <= 0)
        return;

    const int m = juce::jmin (buffer.getNumSamples(), numSamples);

    if (m <= 0)
        return;

    const int channels = juce::jmin (buffer.getNumChannels(), maxChannels);
    spectrumChannels.fill (nullptr);

    for (int c = 0; c < channels; ++c)
        spectrumChannels[(size_t) c] = buffer.getReadPointer (c);

    storeBlock (channels, m, spectrumChannels.data(), spectrumChannels.data());
}

//==============================================================================
void SorvelInputNode::pullParametersForBlock() noexcept
{
    using P = Parameters;
    constexpr float tolerance = 0.001f;
    auto& pos = cachedPositions;

    const auto clamped01 = [] (const std::atomic<float>* raw)
    {
        const float v = raw->load();
        return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f;
    };

    if (auto* raw = rawParameters[P::eqEnabled])
    {
        const float f = clamped01 (raw);
        if (std::abs (f - pos[P::eqEnabled].load()) > tolerance)
        {
            eqMatchingEnabled.store (f > 0.5f);
            pos[P::eqEnabled].store (f);
        }
    }

    if (auto* raw = rawParameters[P::eqStrength])
    {
        const float f = clamped01 (raw);
        if (std::abs (f - pos[P::eqStrength].load()) > tolerance)
        {
            eqMatchStrength.store (f);
            pos[P::eqStrength].store (f);
        }
    }

    if (auto* raw = rawParameters[P::normType])
    {
        const float v = raw->load();

        if (std::isfinite (v))
        {
            const int m = juce::jlimit (0, 3, (int) std::lround (v));
            const float p = typeRange.convertTo0to1 ((float) m);

            if (std::abs (p - pos[P::normType].load()) > tolerance)
            {
                normalizationType.store (m);
                gainDirty.store (true);
                pos[P::normType].store (p);
            }
        }
    }

    if (auto* raw = rawParameters[P::normTarget])
    {
        const float p = readNormalisedParameter (raw, targetRange, pos[P::normTarget].load());

        if (std::abs (p - pos[P::normTarget].load()) > tolerance)
        {
            normalizationTarget.store (juce::jlimit (targetRange.start, targetRange.end, targetRange.convertFrom0to1 (p)));
            gainDirty.store (true);
            pos[P::normTarget].store (p);
        }
    }
}

void SorvelInputNode::pullPlaybackSpeed() noexcept
{
    const bool callbackInstalled = std::atomic_load (&speedChangedCallback) != nullptr;
    bool notify = false;

    {
        std::unique_lock<std::mutex> lock (speedMutex, std::try_to_lock);

        if (! lock.owns_lock())
            return;

        const bool undelivered = callbackInstalled && ! speedCallbackDelivered.load();

        if (auto* raw = rawParameters[Parameters::speed])
        {
            const float cached = cachedPositions[Parameters::speed].load();
            const float p = readNormalisedParameter (raw, speedRange, cached);
            notify = std::abs (p - cached) > 0.001f || undelivered;

            if (notify)
            {
                cachedPositions[Parameters::speed].store (p);
                currentSpeed.store (speedRange.convertFrom0to1 (p));
            }
        }
        else
        {
            const float s = getParameterValue (Parameters::playbackSpeedId);
            notify = std::abs (s - currentSpeed.load()) > 0.001 || undelivered;

            if (notify)
                currentSpeed.store (s);
        }
    }

    if (notify)
        schedulePlaybackSpeedCallback (currentSpeed.load(), true);
}

void SorvelInputNode::recordZeroCopyDiagnostic (ZeroCopyDiagnostic::Reason reason, const ProcessContext& context,
                                                uint32_t sourceFrames, uint32_t sourceChannels) noexcept
{
    auto& counter = diagnosticsCounters[(size_t) reason];
    int seen = counter.load();

    do
    {
        if (seen >= maxDiagnosticsPerReason)
            return;
    } while (! counter.compare_exchange_weak (seen, seen + 1));

    const auto range = context.referenceSampleRange;
    const double rate = processingSampleRate() > 0.0 ? processingSampleRate() : 0.0;

    ZeroCopyDiagnostic record;
    record.nodeId = getNodeId();
    record.reason = reason;
    record.startSample = juce::jmax ((int64_t) 0, range.getStart());
    record.rangeLength = (int) juce::jlimit ((int64_t) 0, (int64_t) 2147483647, range.getEnd() - range.getStart());
    record.sourceFrames = sourceFrames;
    record.destinationFrames = context.buffers.audio.getNumFrames();
    record.sourceChannels = sourceChannels;
    record.destinationChannels = context.buffers.audio.getNumChannels();
    record.blockFrames = context.numSamples;
    record.sampleRate = rate;
    record.startSeconds = rate > 0.0 ? (double) record.startSample / rate : 0.0;
    ZeroCopyDiagnosticsQueue::instance().push (record);
}

void SorvelInputNode::process (ProcessContext& context)
{
    const auto guard = createGenerationGuard();
    auto& dest = context.buffers.audio;

    // A node wired to a generation that is being retired outputs silence and does nothing else.
    if (! guard && isDestroying())
    {
        dest.clear();
        return;
    }

    dest.clear();
    pullParametersForBlock();

    GraphNode* current = nullptr;
    {
        const juce::SpinLock::ScopedLockType lock (sourceLock);
        current = source;
    }

    const auto destChannels = dest.getNumChannels();
    const auto destFrames = dest.getNumFrames();

    if (current != nullptr)
    {
        auto sourceOutput = current->getProcessedOutput();
        const auto& src = sourceOutput.audio;
        const auto ch = std::min (destChannels, src.getNumChannels());
        const auto n = std::min (destFrames, src.getNumFrames());

        if (n == 0)
            recordZeroCopyDiagnostic (src.getNumFrames() == 0 ? ZeroCopyDiagnostic::Reason::sourceEmpty
                                                              : ZeroCopyDiagnostic::Reason::destinationFull,
                                      context, src.getNumFrames(), src.getNumChannels());

        for (uint32_t c = 0; c < ch; ++c)
            std::copy_n (src.getChannel (c), n, dest.getChannel (c));

        const double rate = processingSampleRate();

        if (n > 0)
        {
            int64_t position = nextPosition.load();
            const auto range = context.referenceSampleRange;

            if (! range.isEmpty() && rate > 0.0)
                position = juce::jmax ((int64_t) 0, (int64_t) (range.getStart() - std::llround (clipStart.load() * rate)
                                                                   + std::llround (clipOffset.load() * rate)));

            blockStart.store (position);
            nextPosition.store (position + (int64_t) n);

            if (destChannels >= 1 && destChannels <= (uint32_t) maxChannels)
            {
                for (uint32_t c = 0; c < destChannels; ++c)
                    fadeChannels[c] = dest.getChannel (c);

                juce::AudioBuffer<float> view (fadeChannels.data(), (int) destChannels, (int) n);
                applyFadesAt (view, position, (int) n, rate);
            }
        }

        if (gainDirty.exchange (false))
            updateNormalizationGain();

        const int gainChannels = (int) std::min<uint32_t> (destChannels, (uint32_t) maxChannels);
        for (int c = 0; c < gainChannels; ++c)
            fadeChannels[(size_t) c] = dest.getChannel ((uint32_t) c);
        applyGainRamps (fadeChannels.data(), gainChannels, (int) destFrames);

        if (eqMatchingEnabled.load() && eqMatcher.isReadyToProcess()
            && destChannels >= 1 && destChannels <= (uint32_t) maxChannels && destFrames >= 1)
            eqMatcher.processBlock (juce::dsp::AudioBlock<float> (fadeChannels.data(), destChannels, destFrames));

        context.buffers.midi.mergeFrom (sourceOutput.midi);
    }

    pullPlaybackSpeed();

    if (destChannels > 0 && destFrames > 0)
    {
        const int channels = (int) std::min<uint32_t> (destChannels, (uint32_t) maxChannels);
        spectrumChannels.fill (nullptr);

        for (int c = 0; c < channels; ++c)
            spectrumChannels[(size_t) c] = dest.getChannel ((uint32_t) c);

        storeBlock (channels, (int) destFrames, spectrumChannels.data(), spectrumChannels.data());
    }
}

} // namespace SorvelNodes
