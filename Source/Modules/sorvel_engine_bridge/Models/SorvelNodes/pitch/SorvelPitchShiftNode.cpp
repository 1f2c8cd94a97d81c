#include "SorvelPitchShiftNode.h"

#include <sorvel_core/Models/SorvelNodes/base/NonFiniteSamples.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <array>
#include <cmath>

namespace SorvelNodes
{
namespace
{
using PitchP = SorvelPitchShiftParameters;
} // namespace

SorvelPitchShiftNode::SorvelPitchShiftNode (int32_t id)
    : SorvelAudioNode (id, "Pitch Shift", PitchP::createNodeLayout(), true)
{
    SorvelAudioNode::setParameterValue (PitchP::pitchShiftId, 0.0f);
    SorvelAudioNode::setParameterValue (PitchP::fineTuneId, 0.0f);
    fetchRawParameterPointers();
}

SorvelPitchShiftNode::~SorvelPitchShiftNode() = default;

void SorvelPitchShiftNode::fetchRawParameterPointers()
{
    rawPitch = SorvelAudioNode::getRawParameterValue (PitchP::pitchShiftId);
    rawFine = SorvelAudioNode::getRawParameterValue (PitchP::fineTuneId);
    rawMixValue = SorvelAudioNode::getRawParameterValue (PitchP::mixId);
}

juce::String SorvelPitchShiftNode::getDescription() const
{
    return "Real-time pitch shifting with formant preservation using the audio engine's time-stretcher";
}

audioengine::graph::NodeProperties SorvelPitchShiftNode::getNodeProperties()
{
    auto props = SorvelAudioNode::getNodeProperties();
    props.latencyNumSamples = latency.load();
    return props;
}

bool SorvelPitchShiftNode::prepareProcessing (double sampleRate, int blockSize)
{
    const int channels = juce::jmax (1, getProcessingChannels());
    pitch.reset();
    latency.store (0);

    // Channels the stretcher cannot carry would leave the node unshifted and
    // out of step with the rest: refuse the configuration instead.
    if (isChannelLimited())
    {
        sorvel::logLine (sorvel::LogLevelError, "PitchShift",
                         "Pitch Shift (node " + juce::String (getNodeId()) + ") shifts at most " + juce::String (maxChannels)
                             + " channels; " + juce::String (getRequestedInputChannels()) + " were requested");
        return false;
    }

    auto processor = std::make_unique<PitchShiftProcessor>();

    if (! processor->initialise (sampleRate, blockSize, channels))
    {
        sorvel::logLine (sorvel::LogLevelError, "PitchShift",
                         "Pitch Shift (node " + juce::String (getNodeId()) + ") has no time-stretcher at "
                             + juce::String (sampleRate) + " Hz; it cannot shift");
        return false;
    }

    pitch = std::move (processor);
    const int l = pitch->getLatency();

    preparedFrames = 4 * blockSize;
    dryCopy.setSize (juce::jmax (8, channels), preparedFrames, false, true, false);

    fetchRawParameterPointers();
    mixSmoother.reset (sampleRate, 0.02);
    mixSmoother.setCurrentAndTargetValue (rawMixValue != nullptr ? juce::jlimit (0.0f, 1.0f, rawMixValue->load()) : 1.0f);

    dryDelay.prepare (channels, l);
    dryDelay.setDelay (l);
    latency.store (l);
    return true;
}

void SorvelPitchShiftNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;
    applyPendingBypassChanges();

    if (! isPrepared() || SorvelAudioNode::isBypassed() || buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    const float semitones = currentPitch();

    if (! std::isfinite (semitones) || ! isPitchProcessorReady())
        return;

    pitch->process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), semitones);
}

void SorvelPitchShiftNode::processWithMix (const AudioView& block) noexcept
{
    const int c = (int) block.getNumChannels();
    const int n = (int) block.getNumFrames();
    const float m = rawMixValue != nullptr ? juce::jlimit (0.0f, 1.0f, rawMixValue->load()) : 1.0f;
    const float semitones = currentPitch();

    if (! std::isfinite (semitones))
        return;

    replaceNonFiniteSamples (block);

    std::array<float*, maxChannels> wet {};
    std::array<float*, maxChannels> dry {};

    for (int j = 0; j < c; ++j)
    {
        wet[(size_t) j] = block.getChannel ((uint32_t) j);
        dry[(size_t) j] = dryCopy.getWritePointer (j);
    }

    if (m < DryWetStage::silentWetMix)
    {
        dryDelay.processInPlace (block, n);
        setTargetAndSkip (mixSmoother, 0.0f, n);
        return;
    }

    const bool blend = m < DryWetStage::fullWetMix && dryCopy.getNumChannels() >= c && dryCopy.getNumSamples() >= n;

    if (blend)
    {
        if (latency.load() > 0)
            dryDelay.process (wet.data(), dry.data(), c, n);
        else
            for (int j = 0; j < c; ++j)
                std::copy_n (wet[(size_t) j], n, dry[(size_t) j]);
    }
    else
    {
        dryDelay.write (block, n);
    }

    if (isPitchProcessorReady() && pitch->process (wet.data(), c, n, semitones) == 0 && blend)
    {
        mixDryWetEqualPower (dry.data(), wet.data(), c, n, mixSmoother, m);
        return;
    }

    setTargetAndSkip (mixSmoother, m, n);
}

void SorvelPitchShiftNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    applyPendingBypassChanges();

    auto& block = context.buffers.audio;

    if (block.getNumChannels() == 0 || block.getNumFrames() == 0 || ! copyInputOrClear (block))
        return;

    const auto shifted = block.getChannelRange (0, (uint32_t) maxChannels);

    // Wider blocks are refused at preparation; should one arrive, its further
    // channels are silenced rather than heard unshifted and undelayed.
    for (auto c = (uint32_t) maxChannels; c < block.getNumChannels(); ++c)
        std::fill_n (block.getChannel (c), block.getNumFrames(), 0.0f);

    if (SorvelAudioNode::isBypassed())
    {
        replaceNonFiniteSamples (shifted);
        dryDelay.processInPlace (shifted, (int) shifted.getNumFrames());
        return;
    }

    // The dry copy holds four prepared blocks; longer blocks go in pieces.
    const auto piece = (uint32_t) juce::jmax (1, preparedFrames);

    for (uint32_t start = 0; start < shifted.getNumFrames(); start += piece)
        processWithMix (shifted.getFrameRange (start, start + piece));
}

void SorvelPitchShiftNode::flushPendingParameterChangesForRender()
{
    fetchRawParameterPointers();
    SorvelAudioNode::flushPendingParameterChangesForRender();
}

void SorvelPitchShiftNode::onParametersUpdatedForRender()
{
    // The render starts at the set mix, without a ramp.
    mixSmoother.setCurrentAndTargetValue (rawMixValue != nullptr ? juce::jlimit (0.0f, 1.0f, rawMixValue->load()) : 1.0f);
}

} // namespace SorvelNodes
