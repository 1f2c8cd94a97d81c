#include "SorvelParametricEQProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using PeqCoreP = ParametricEQParameterFactory;
constexpr const char* peqCoreSyncStems[] = { "freq", "gain", "q", "enable", "type", "slope", "mute", "solo" };
}

juce::AudioProcessorValueTreeState::ParameterLayout SorvelParametricEQProcessingCore::createParameterLayout()
{
    return PeqCoreP::createParameterLayout();
}

SorvelParametricEQProcessingCore::SorvelParametricEQProcessingCore (int32_t id)
    : SorvelDelegatingProcessingCore<SorvelParametricEQNode> (id, createParameterLayout())
{
}

void SorvelParametricEQProcessingCore::processBuffer (const AudioView& block) noexcept
{
    auto* node = getDelegateNode();

    if (! isPrepared() || node == nullptr || block.getNumFrames() == 0 || isBypassed() || block.getNumChannels() == 0)
        return;

    const auto channels = juce::jmin (block.getNumChannels(), (uint32_t) SorvelParametricEQNode::maxChannels);
    node->processAudioBlock (block.getChannelRange (0, channels));
}

void SorvelParametricEQProcessingCore::setParameterValue (const juce::String& id, float value) noexcept
{
    SorvelProcessingCore::setParameterValue (id, value);

    auto* node = getDelegateNode();
    if (node == nullptr)
        return;

    for (int b = 0; b < PeqCoreP::numBands; ++b)
    {
        const auto n = juce::String (b + 1);

        if (id == "freq" + n)        { node->setBandFrequency (b, value); return; }
        if (id == "gain" + n)        { node->setBandGain (b, value); return; }
        if (id == "q" + n)           { node->setBandQ (b, value); return; }
        if (id == "enable" + n)      { node->setBandEnabled (b, value > 0.5f); return; }
        if (id == "mute" + n)        { node->setBandMuted (b, value > 0.5f); return; }
        if (id == "solo" + n)        { node->setBandSolo (b, value > 0.5f); return; }
        if (id == "type" + n)        { node->setBandType (b, (int) value); return; }
        if (id == "slope" + n)       { node->setBandSlope (b, (int) value); return; }
    }

    // Global parameters reach the node's own tree so its next block pulls them.
    if (id == "outputGain")
        node->setParameterValue (id, value);
}

float SorvelParametricEQProcessingCore::getParameterValue (const juce::String& id) const noexcept
{
    return SorvelProcessingCore::getParameterValue (id);
}

void SorvelParametricEQProcessingCore::setBypassed (bool shouldBeBypassed)
{
    SorvelProcessingCore::setBypassed (shouldBeBypassed);

    if (auto* node = getDelegateNode())
        node->setBypassImmediately (shouldBeBypassed);
}

void SorvelParametricEQProcessingCore::syncParametersToNode()
{
    if (getDelegateNode() == nullptr)
        return;

    for (int b = 0; b < PeqCoreP::numBands; ++b)
        for (auto* stem : peqCoreSyncStems)
        {
            const auto id = PeqCoreP::makeBandParameterId (stem, b);
            if (auto* raw = getRawParameterValue (id))
                applyParameterIfFinite (id, raw->load());
        }

    if (auto* raw = getRawParameterValue ("outputGain"))
        applyParameterIfFinite ("outputGain", raw->load());
}

void SorvelParametricEQProcessingCore::onStateLoaded (const juce::ValueTree& state)
{
    for (int b = 0; b < PeqCoreP::numBands; ++b)
    {
        const auto n = juce::String (b + 1);
        const auto prefix = "band" + n;
        auto older = [&state, &prefix] (const char* suffix) { return juce::Identifier (prefix + suffix); };
        auto applyOlder = [this, &state, &n, &older] (const char* current, const char* suffix, float lo, float hi)
        {
            if (state.hasProperty (current + n) || ! state.hasProperty (older (suffix)))
                return false;
            const float v = (float) state.getProperty (older (suffix));
            applyParameterIfFinite (current + n, lo < hi ? juce::jlimit (lo, hi, v) : v);
            return true;
        };

        if (! applyOlder ("freq", "_frequency", PeqCoreP::minFrequency, PeqCoreP::maxFrequency))
            applyOlder ("freq", "_freq", PeqCoreP::minFrequency, PeqCoreP::maxFrequency);

        applyOlder ("gain", "_gain", PeqCoreP::minGain, PeqCoreP::maxGain);
        applyOlder ("q", "_q", PeqCoreP::minQ, PeqCoreP::maxQ);

        if (state.hasProperty (older ("_enabled")) && ! state.hasProperty ("enable" + n))
            applyParameterIfFinite ("enable" + n, (bool) state.getProperty (older ("_enabled")) ? 1.0f : 0.0f);

        applyOlder ("type", "_type", 0.0f, 0.0f);
        applyOlder ("slope", "_slope", 0.0f, 0.0f);
        applyOlder ("mute", "_muted", 0.0f, 0.0f);
        applyOlder ("solo", "_soloed", 0.0f, 0.0f);
    }
}

} // namespace SorvelNodes
