// The algorithmic reverb's signal path: preparation, the block frame (poll,
// engine choice and crossfade, dry/wet through the base), and the wet path
// (idle skip, sanitising, pre-delay, surround fold-down, engines, fold-up).

#include "SorvelAlgorithmicReverbNode.h"

#include <sorvel_core/Models/SorvelNodes/base/NonFiniteSamples.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
using ReverbPathP = SorvelAlgorithmicReverbParameters;

struct ReverbFoldGain
{
    float left, right;
};

// Rows for 2 … 8 channels (row 2 also serves any count the tables do not
// list); the gain 0.707 is exactly that. Channel 3 of 5.1 and 7.1 (the LFE)
// neither feeds nor receives reverb.
constexpr ReverbFoldGain reverbFoldDown[7][8] = {
    { { 1, 0 }, { 0, 1 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } },
    { { 1, 0 }, { 0, 1 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } },
    { { 0.707f, 0 }, { 0, 0.707f }, { 0.5f, 0 }, { 0, 0.5f }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } },
    { { 0.707f, 0 }, { 0, 0.707f }, { 0.5f, 0.5f }, { 0.5f, 0 }, { 0, 0.5f }, { 0, 0 }, { 0, 0 }, { 0, 0 } },
    { { 0.707f, 0 }, { 0, 0.707f }, { 0.5f, 0.5f }, { 0, 0 }, { 0.5f, 0 }, { 0, 0.5f }, { 0, 0 }, { 0, 0 } },
    { { 0.707f, 0 }, { 0, 0.707f }, { 0.5f, 0.5f }, { 0, 0 }, { 0.5f, 0 }, { 0, 0.5f }, { 0.3f, 0.3f }, { 0, 0 } },
    { { 0.6f, 0 }, { 0, 0.6f }, { 0.4f, 0.4f }, { 0, 0 }, { 0.4f, 0 }, { 0, 0.4f }, { 0.3f, 0 }, { 0, 0.3f } },
};

constexpr ReverbFoldGain reverbFoldUp[7][8] = {
    { { 1, 0 }, { 0, 1 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } },
    { { 1, 0 }, { 0, 1 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } },
    { { 0.8f, 0 }, { 0, 0.8f }, { 0.4f, 0 }, { 0, 0.4f }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } },
    { { 0.8f, 0 }, { 0, 0.8f }, { 0.3f, 0.3f }, { 0.6f, 0 }, { 0, 0.6f }, { 0, 0 }, { 0, 0 }, { 0, 0 } },
    { { 0.8f, 0 }, { 0, 0.8f }, { 0.3f, 0.3f }, { 0, 0 }, { 0.6f, 0 }, { 0, 0.6f }, { 0, 0 }, { 0, 0 } },
    { { 0.8f, 0 }, { 0, 0.8f }, { 0.3f, 0.3f }, { 0, 0 }, { 0.5f, 0 }, { 0, 0.5f }, { 0.3f, 0.3f }, { 0, 0 } },
    { { 0.8f, 0 }, { 0, 0.8f }, { 0.3f, 0.3f }, { 0, 0 }, { 0.5f, 0 }, { 0, 0.5f }, { 0.3f, 0 }, { 0, 0.3f } },
};

int reverbFoldRow (int channels) noexcept
{
    return channels >= 3 && channels <= 8 ? channels - 2 : 0;
}
} // namespace

//==============================================================================
void SorvelAlgorithmicReverbNode::setPreDelayLine (float milliseconds) noexcept
{
    if (getSampleRate() > 0.0)
        preDelaySamples = (int) std::nearbyint ((double) milliseconds * 0.001 * getSampleRate());
}

bool SorvelAlgorithmicReverbNode::prepareProcessing (double sampleRate, int blockSize)
{
    tailSilent = false;
    silentBlockCount = 0;
    crossfadeLength = (int) (sampleRate * 0.02);

    fdnEngine.prepare (sampleRate, blockSize);
    plateEngine.prepare (sampleRate, blockSize);

    if (currentEngine == nullptr)
        currentEngine = &fdnEngine;

    bindRawParameters();
    copyRawParameterValues();

    const int frames = juce::jmax (blockSize, minWorkFrames);
    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != frames)
        workBuffer.setSize (2, frames);
    workBuffer.clear();
    scratchLeft.assign ((size_t) frames, 0.0f);
    scratchRight.assign ((size_t) frames, 0.0f);

    if (preDelayLine == nullptr)
        preDelayLine = std::make_unique<juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>>();

    preDelayChannels = juce::jmax (maxChannels, channelCount.load());
    preDelayLine->setMaximumDelayInSamples ((int) (sampleRate * 0.2) + blockSize);
    preDelayLine->prepare ({ sampleRate, (juce::uint32) juce::jmax (1, blockSize), (juce::uint32) preDelayChannels });
    preDelaySamples = (int) std::nearbyint ((double) getParameterValue (ReverbPathP::preDelayId) * 0.001 * sampleRate);
    preDelayLine->reset();

    pushParametersToEngine();
    fdnEngine.snapParameters();
    plateEngine.snapParameters();
    fdnEngine.reset();
    plateEngine.reset();
    return true;
}

void SorvelAlgorithmicReverbNode::updateChannelConfiguration (int inputs, int outputs)
{
    SorvelAudioNode::updateChannelConfiguration (inputs, outputs);
    channelCount.store (juce::jlimit (1, maxChannels, getProcessingChannels()));
}

void SorvelAlgorithmicReverbNode::resetState()
{
    fdnEngine.reset();
    plateEngine.reset();
    workBuffer.clear();
    tailSilent = false;
    silentBlockCount = 0;
    crossfadeRemaining = 0;
    previousEngine = nullptr;

    if (preDelayLine != nullptr)
        preDelayLine->reset();
    setPreDelayLine (getParameterValue (ReverbPathP::preDelayId));
}

//==============================================================================
float SorvelAlgorithmicReverbNode::measurePeak (const AudioView& block) noexcept
{
    float peak = 0.0f;
    for (uint32_t c = 0; c < block.getNumChannels(); ++c)
    {
        const auto* s = block.getChannel (c);
        for (uint32_t i = 0; i < block.getNumFrames(); ++i)
            peak = juce::jmax (peak, std::abs (s[i]));
    }
    return peak;
}

void SorvelAlgorithmicReverbNode::applyPendingAlgorithm() noexcept
{
    const int a = pendingAlgorithm;
    if (a < 0)
        return;

    pendingAlgorithm = -1;
    ReverbEngine* wanted = a == ReverbPathP::plate ? static_cast<ReverbEngine*> (&plateEngine) : &fdnEngine;

    if (wanted != currentEngine)
    {
        previousEngine = currentEngine;
        wanted->reset();
        currentEngine = wanted;
        crossfadeRemaining = crossfadeLength;
    }

    if (a != ReverbPathP::plate)
        fdnEngine.setAlgorithm (a == ReverbPathP::chamber ? FDNPreset::chamber : a);

    pushParametersToEngine();
}

void SorvelAlgorithmicReverbNode::processBlock (const AudioView& block)
{
    const int c = (int) block.getNumChannels();
    const int n = (int) block.getNumFrames();

    if (c == 0 || n == 0)
        return;

    pollParameterChanges();
    applyPendingAlgorithm();

    if (parametersDirty.exchange (false))
        pushParametersToEngine();

    const bool silentInput = measurePeak (block) <= silenceThreshold;
    if (! silentInput)
    {
        tailSilent = false;
        silentBlockCount = 0;
    }

    processWithBypassAndMix (block, [this, silentInput] (const AudioView& b) { processWet (b, silentInput); });

    const auto peakOf = [&block, n] (uint32_t ch)
    {
        float p = 0.0f;
        for (int i = 0; i < n; ++i)
            p = juce::jmax (p, std::abs (block.getChannel (ch)[i]));
        return p;
    };
    peakLeft = peakOf (0);
    peakRight = c >= 2 ? peakOf (1) : peakLeft;
}

void SorvelAlgorithmicReverbNode::applyPreDelay (const AudioView& block, int cc) noexcept
{
    if (preDelayLine == nullptr || cachedPreDelay <= 0.0f || preDelayChannels <= 0 || cc > preDelayChannels)
        return;

    const int n = (int) block.getNumFrames();
    const float delay = (float) juce::jlimit (0, preDelayLine->getMaximumDelayInSamples(), preDelaySamples);

    // Every channel of the line advances each block (silence into those the
    // block lacks), so a channel that appears later is still in step.
    for (int ch = 0; ch < preDelayChannels; ++ch)
    {
        float* s = ch < cc ? block.getChannel ((uint32_t) ch) : nullptr;
        for (int i = 0; i < n; ++i)
        {
            preDelayLine->pushSample (ch, s != nullptr ? s[i] : 0.0f);
            const float out = preDelayLine->popSample (ch, delay, true);
            if (s != nullptr)
                s[i] = out;
        }
    }
}

void SorvelAlgorithmicReverbNode::downmixToStereo (const AudioView& block, int cc, int start, int count) noexcept
{
    float* wl = workBuffer.getWritePointer (0);
    float* wr = workBuffer.getWritePointer (1);

    if (cc <= 2)
    {
        const float* l = block.getChannel (0) + start;
        const float* r = block.getChannel (cc >= 2 ? 1u : 0u) + start;
        std::copy_n (l, count, wl);
        std::copy_n (r, count, wr);
        return;
    }

    std::fill_n (wl, count, 0.0f);
    std::fill_n (wr, count, 0.0f);
    const auto& row = reverbFoldDown[reverbFoldRow (cc)];
    for (int ch = 0; ch < juce::jmin (cc, 8); ++ch)
    {
        const float* s = block.getChannel ((uint32_t) ch) + start;
        if (row[ch].left != 0.0f)
            juce::FloatVectorOperations::addWithMultiply (wl, s, row[ch].left, count);
        if (row[ch].right != 0.0f)
            juce::FloatVectorOperations::addWithMultiply (wr, s, row[ch].right, count);
    }
}

void SorvelAlgorithmicReverbNode::upmixFromStereo (const AudioView& block, int cc, int start, int count) noexcept
{
    const float* wl = workBuffer.getReadPointer (0);
    const float* wr = workBuffer.getReadPointer (1);

    if (cc <= 2)
    {
        for (int ch = 0; ch < cc; ++ch)
            std::copy_n (ch == 0 ? wl : wr, count, block.getChannel ((uint32_t) ch) + start);
        return;
    }

    const auto& row = reverbFoldUp[reverbFoldRow (cc)];
    for (int ch = 0; ch < juce::jmin (cc, 8); ++ch)
    {
        float* d = block.getChannel ((uint32_t) ch) + start;
        for (int i = 0; i < count; ++i)
            d[i] = row[ch].left * wl[i] + row[ch].right * wr[i];
    }
}

void SorvelAlgorithmicReverbNode::runEngines (int start, int count) noexcept
{
    juce::ignoreUnused (start);
    float* wl = workBuffer.getWritePointer (0);
    float* wr = workBuffer.getWritePointer (1);

    if (crossfadeRemaining > 0 && previousEngine != nullptr)
    {
        std::copy_n (wl, count, scratchLeft.data());
        std::copy_n (wr, count, scratchRight.data());
        currentEngine->process (wl, wr, count);
        previousEngine->process (scratchLeft.data(), scratchRight.data(), count);

        const int k = juce::jmin (count, crossfadeRemaining);
        const double length = (double) juce::jmax (1, crossfadeLength);
        for (int j = 0; j < k; ++j)
        {
            const double angle = (double) (crossfadeLength - crossfadeRemaining + j) / length * juce::MathConstants<double>::halfPi;
            const float out = (float) std::cos (angle), in = (float) std::sin (angle);
            wl[j] = out * scratchLeft[(size_t) j] + in * wl[j];
            wr[j] = out * scratchRight[(size_t) j] + in * wr[j];
        }

        crossfadeRemaining -= k;
        if (crossfadeRemaining <= 0)
        {
            crossfadeRemaining = 0;
            previousEngine = nullptr;
        }
        return;
    }

    currentEngine->process (wl, wr, count);
}

void SorvelAlgorithmicReverbNode::processWet (const AudioView& block, bool inputSilent) noexcept
{
    const int c = (int) block.getNumChannels();
    const int n = (int) block.getNumFrames();

    if (c == 0 || n == 0 || currentEngine == nullptr)
        return;

    const bool idle = idleDetectionEnabled.load();
    if (idle && tailSilent && inputSilent)
    {
        for (int ch = 0; ch < c; ++ch)
            std::fill_n (block.getChannel ((uint32_t) ch), n, 0.0f);
        return;
    }

    const int cc = juce::jmin (c, 16);
    replaceNonFiniteSamples (block.getChannelRange (0, (uint32_t) cc));
    applyPreDelay (block, cc);

    // A block longer than the work buffer runs in pieces of it: the same
    // samples as a run of shorter blocks, never dry audio.
    const int piece = juce::jmax (1, juce::jmin (workBuffer.getNumSamples(), (int) scratchLeft.size()));
    for (int start = 0; start < n; start += piece)
    {
        const int count = juce::jmin (piece, n - start);
        downmixToStereo (block, cc, start, count);
        runEngines (start, count);
        upmixFromStereo (block, cc, start, count);
    }

    if (idle && inputSilent)
    {
        if (measurePeak (block) <= silenceThreshold)
        {
            if (++silentBlockCount >= 5)
                tailSilent = true;
        }
        else
        {
            silentBlockCount = 0;
        }
    }
}

//==============================================================================
void SorvelAlgorithmicReverbNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;

    if (! isPrepared() || buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    buffer.setNotClear();
    const int channels = juce::jmin (buffer.getNumChannels(), channelCount.load());
    processBlock (audioengine::buffer::toView (buffer).getChannelRange (0, (uint32_t) channels));
}

void SorvelAlgorithmicReverbNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    auto& block = context.buffers.audio;

    if (block.getNumChannels() == 0 || block.getNumFrames() == 0)
        return;

    switch (copyInputToBuffer (block))
    {
        case InputCopyResult::inputNotProcessed: return;
        case InputCopyResult::noInput:
        case InputCopyResult::inputEmpty:
            for (uint32_t ch = 0; ch < block.getNumChannels(); ++ch)
                std::fill_n (block.getChannel (ch), block.getNumFrames(), 0.0f);
            break;
        case InputCopyResult::copied: break;
    }

    // Keeps running without input, so the tail goes on sounding.
    processBlock (block);
}

} // namespace SorvelNodes
