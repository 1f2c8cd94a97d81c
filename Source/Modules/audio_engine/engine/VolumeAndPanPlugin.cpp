#include "audio_engine/engine/VolumeAndPanPlugin.h"

namespace audioengine
{

namespace
{
    const juce::Identifier volumeID ("volume"), panID ("pan"), panLawID ("panLaw");
    constexpr float maxGain = 16.0f;
}

const char* const VolumeAndPanPlugin::xmlTypeName = "volume";

void VolumeAndPanPlugin::Parameter::setParameter (float newValue, juce::NotificationType notification)
{
    newValue = juce::jlimit (0.0f, maxGain, std::isfinite (newValue) ? newValue : 0.0f);
    value.store (newValue, std::memory_order_release);

    if (notification != juce::dontSendNotification)
        owner.state.setProperty (volumeID, newValue, nullptr);
    else
        owner.state.setPropertyExcludingListener (nullptr, volumeID, newValue, nullptr);
}

VolumeAndPanPlugin::VolumeAndPanPlugin (const PluginCreationInfo& info)
    : Plugin (info), volParam (std::make_unique<Parameter> (*this))
{
    restorePluginStateFromValueTree (state);
}

VolumeAndPanPlugin::~VolumeAndPanPlugin() = default;

void VolumeAndPanPlugin::restorePluginStateFromValueTree (const juce::ValueTree&)
{
    volParam->value = juce::jlimit (0.0f, maxGain, (float) state.getProperty (volumeID, 1.0f));
    pan = juce::jlimit (-1.0f, 1.0f, (float) state.getProperty (panID, 0.0f));
    panLaw = (PanLaw) juce::jlimit (0, 1, (int) state.getProperty (panLawID, 0));
}

void VolumeAndPanPlugin::setVolumeDb (float dB)
{
    volParam->setParameter (juce::Decibels::decibelsToGain (dB), juce::sendNotification);
}

float VolumeAndPanPlugin::getVolumeDb() const
{
    return juce::Decibels::gainToDecibels (volParam->getCurrentValue());
}

void VolumeAndPanPlugin::setPan (float newPan)
{
    pan = juce::jlimit (-1.0f, 1.0f, std::isfinite (newPan) ? newPan : 0.0f);
    state.setProperty (panID, pan.load(), nullptr);
}

void VolumeAndPanPlugin::setPanLaw (PanLaw law)
{
    panLaw = law;
    state.setProperty (panLawID, (int) law, nullptr);
}

void VolumeAndPanPlugin::getChannelGains (float& left, float& right) const noexcept
{
    const auto gain = volParam->getCurrentValue();
    const auto p = getPan();

    if (getPanLaw() == PanLaw::equalPower3dB)
    {
        const auto angle = (p + 1.0f) * juce::MathConstants<float>::pi * 0.25f;
        left = gain * std::cos (angle);
        right = gain * std::sin (angle);
        return;
    }

    left = gain * juce::jmin (1.0f, 1.0f - p);
    right = gain * juce::jmin (1.0f, 1.0f + p);
}

void VolumeAndPanPlugin::initialise (const PluginInitialisationInfo&)
{
    getChannelGains (lastLeftGain, lastRightGain);
}

void VolumeAndPanPlugin::applyToBuffer (const PluginRenderContext& context)
{
    auto* buffer = context.destBuffer;

    if (buffer == nullptr || context.bufferNumSamples <= 0)
        return;

    float left, right;
    getChannelGains (left, right);

    const auto start = context.bufferStartSample;
    const auto num = juce::jmin (context.bufferNumSamples, buffer->getNumSamples() - start);

    if (buffer->getNumChannels() == 1)
    {
        // Mono: pan does not apply.
        const auto gain = volParam->getCurrentValue();
        buffer->applyGainRamp (0, start, num, lastLeftGain, gain);
        lastLeftGain = lastRightGain = gain;
        return;
    }

    for (int c = 0; c < buffer->getNumChannels(); ++c)
    {
        const bool isRight = (c % 2) == 1;
        buffer->applyGainRamp (c, start, num, isRight ? lastRightGain : lastLeftGain, isRight ? right : left);
    }

    lastLeftGain = left;
    lastRightGain = right;
}

} // namespace audioengine
