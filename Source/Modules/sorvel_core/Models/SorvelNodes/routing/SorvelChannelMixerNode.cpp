#include "SorvelChannelMixerNode.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
const juce::Identifier numInputsProp ("channelMixerNumInputs");

juce::String gainId (int pin) { return SorvelChannelMixerParameters::gainId (pin); }
juce::Identifier gainDbProp (int pin) { return juce::Identifier ("channelMixerInputGainDb_" + juce::String (pin)); }

float toDb (float g) { return g > 0.0f ? juce::jmax (20.0f * std::log10 (g), -100.0f) : -100.0f; }
float fromDb (float dB) { return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f); }
} // namespace

SorvelChannelMixerNode::SorvelChannelMixerNode (int32_t id, int count)
    : SorvelAudioNode (id, "ChannelMixer", SorvelChannelMixerParameters::createLayout(), false)
{
    numInputs = count <= 0 ? 1 : juce::jmin (count, maxInputs);
    updateChannelConfiguration (2, 2);
}

void SorvelChannelMixerNode::setNumInputs (int n)
{
    const juce::SpinLock::ScopedLockType sl (numInputsLock);
    numInputs = juce::jlimit (1, maxInputs, n);
}

void SorvelChannelMixerNode::ensureMinInputs (int n)
{
    const juce::SpinLock::ScopedLockType sl (numInputsLock);
    const int wanted = juce::jlimit (1, maxInputs, n);

    if (numInputs.load() < wanted)
        numInputs = wanted;
}

void SorvelChannelMixerNode::setInputGainDb (int pin, float dB)
{
    if (pin < 0 || pin >= maxInputs)
        return;

    setParameterValue (gainId (pin), fromDb (dB));
}

float SorvelChannelMixerNode::getInputGainDb (int pin) const
{
    if (pin < 0 || pin >= maxInputs)
        return 0.0f;

    float g = rawGains[(size_t) pin] != nullptr ? rawGains[(size_t) pin]->load() : -1.0f;

    if (g < 0.0f)
        g = getParameterValue (gainId (pin));

    return toDb (g);
}

float SorvelChannelMixerNode::getInputGainLinear (int pin) const noexcept
{
    if (pin < 0 || pin >= maxInputs || rawGains[(size_t) pin] == nullptr)
        return -1.0f;

    return rawGains[(size_t) pin]->load();
}

juce::StringArray SorvelChannelMixerNode::getGainParameterIds()
{
    juce::StringArray ids;
    for (int k = 0; k < maxInputs; ++k)
        ids.add (gainId (k));
    return ids;
}

juce::ValueTree SorvelChannelMixerNode::saveState() const
{
    auto tree = SorvelAudioNode::saveState();
    tree.setProperty (numInputsProp, juce::jlimit (1, maxInputs, numInputs.load()), nullptr);

    for (int k = 0; k < maxInputs; ++k)
        tree.setProperty (gainDbProp (k), (double) toDb (getParameterValue (gainId (k))), nullptr);

    return tree;
}

bool SorvelChannelMixerNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    int n = state.getProperty (numInputsProp, numInputs.load());
    n = n <= 0 ? 1 : juce::jmin (n, maxInputs);

    if (n != numInputs.load())
    {
        const juce::SpinLock::ScopedLockType sl (numInputsLock);
        numInputs = n;
    }

    for (int k = 0; k < maxInputs; ++k)
    {
        if (auto* v = state.getPropertyPointer (gainDbProp (k)))
        {
            const float dB = (float) *v;
            if (std::isfinite (dB))
                setParameterValue (gainId (k), fromDb (dB));
        }
    }

    return true;
}

juce::String SorvelChannelMixerNode::getDescription() const
{
    return "Channel Mixer: " + juce::String (numInputs.load()) + " inputs";
}

bool SorvelChannelMixerNode::prepareProcessing (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize < 1)
        return false;

    for (int k = 0; k < maxInputs; ++k)
        rawGains[(size_t) k] = getRawParameterValue (gainId (k));

    return true;
}

} // namespace SorvelNodes
