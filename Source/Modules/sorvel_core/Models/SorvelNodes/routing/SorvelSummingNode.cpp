#include "SorvelSummingNode.h"

#include <algorithm>
#include <cmath>

namespace SorvelNodes
{
using SummingP = SorvelSummingParameters;

/** Republishes the node's summary whenever one of its parameters changes. */
class SorvelSummingNode::ParameterListener : public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit ParameterListener (SorvelSummingNode& n) : node (n) {}
    void parameterChanged (const juce::String&, float) override { node.publishNodeInfo(); }

private:
    SorvelSummingNode& node;
};

namespace
{
    /** Where input i sits when n inputs are spread evenly from full left to full right. */
    float summingSpreadPosition (int i, int n) noexcept
    {
        return n <= 1 ? -100.0f : (float) i / (float) (n - 1) * 200.0f - 100.0f;
    }
}

SorvelSummingNode::SorvelSummingNode (int32_t nodeId)
    : SorvelAudioNode (nodeId, "Summing", SummingP::createLayout(), false)
{
    resetParametersToDefaults();

    // The parameter objects never move, so the raw values are cached once and
    // the audio thread reads them without any look-up.
    outputGainRaw = getRawParameterValue (SummingP::outputGain);
    autoGainRaw = getRawParameterValue (SummingP::autoGain);
    for (int n = 0; n < maxInputs; ++n)
    {
        gainRaw[(size_t) n] = getRawParameterValue (SummingP::gainId (n));
        panRaw[(size_t) n] = getRawParameterValue (SummingP::panId (n));
        muteRaw[(size_t) n] = getRawParameterValue (SummingP::muteId (n));
        soloRaw[(size_t) n] = getRawParameterValue (SummingP::soloId (n));
    }

    publishNodeInfo();

    parameterListener = std::make_unique<ParameterListener> (*this);
    if (auto* adapter = getParameterAdapter())
    {
        for (auto& id : SummingP::allIds())
            getParameterState().addParameterListener (id, parameterListener.get());

        // Auto gain, mute and solo are on/off: a stored 0.7 reads and writes as on.
        adapter->addSwitchParameterId (SummingP::autoGain);
        for (int n = 0; n < maxInputs; ++n)
        {
            adapter->addSwitchParameterId (SummingP::muteId (n));
            adapter->addSwitchParameterId (SummingP::soloId (n));
        }
    }
}

SorvelSummingNode::~SorvelSummingNode()
{
    if (getParameterAdapter() != nullptr)
        for (auto& id : SummingP::allIds())
            getParameterState().removeParameterListener (id, parameterListener.get());
    parameterListener.reset();
}

//==============================================================================
void SorvelSummingNode::setInputGainDb (int index, float gainDb)
{
    if (index < 0 || index >= maxInputs) return;
    setParameterValue (SummingP::gainId (index), gainDb);
    publishNodeInfo();
}

void SorvelSummingNode::setInputPan (int index, float pan)
{
    if (index < 0 || index >= maxInputs) return;
    setParameterValue (SummingP::panId (index), juce::jlimit (SummingP::minPan, SummingP::maxPan, pan));
    panLayoutInputCount = (int) inputNodes.size();
    publishNodeInfo();
}

void SorvelSummingNode::setInputMute (int index, bool on)
{
    if (index < 0 || index >= maxInputs) return;
    setParameterValue (SummingP::muteId (index), on ? 1.0f : 0.0f);
    publishNodeInfo();
}

void SorvelSummingNode::setInputSolo (int index, bool on)
{
    if (index < 0 || index >= maxInputs) return;
    setParameterValue (SummingP::soloId (index), on ? 1.0f : 0.0f);
    publishNodeInfo();
}

//==============================================================================
bool SorvelSummingNode::pansFollowLayout (int count) const
{
    if (count <= 0 || panLayoutInputCount != count)
        return false;

    for (int i = 0; i < juce::jmin (count, maxInputs); ++i)
        if (std::abs (getParameterValue (SummingP::panId (i)) - summingSpreadPosition (i, count)) > 1.0f)
            return false;

    return true;
}

void SorvelSummingNode::addInputNode (audioengine::graph::Node* node)
{
    if (node == nullptr) return;

    const bool followed = pansFollowLayout ((int) inputNodes.size());
    inputNodes.push_back (node);
    inputCount.store ((int) inputNodes.size());

    if (isPrepared())
    {
        if (followed) { panLayoutInputCount = 0; applyAutoPanLayout(); }
        else          panLayoutInputCount = (int) inputNodes.size();
    }

    publishNodeInfo();
}

void SorvelSummingNode::removeInputNode (audioengine::graph::Node* node)
{
    auto it = std::find (inputNodes.begin(), inputNodes.end(), node);
    if (node == nullptr || it == inputNodes.end()) return;

    const bool followed = pansFollowLayout ((int) inputNodes.size());
    const int removedIndex = (int) std::distance (inputNodes.begin(), it);
    inputNodes.erase (it);

    // The inputs behind the removed one move down an index and take over the
    // parameters of their new index.
    for (int i = removedIndex; i < juce::jmin ((int) inputNodes.size(), maxInputs - 1); ++i)
    {
        setParameterValue (SummingP::gainId (i), getParameterValue (SummingP::gainId (i + 1)));
        setParameterValue (SummingP::panId (i), getParameterValue (SummingP::panId (i + 1)));
        setParameterValue (SummingP::muteId (i), getParameterValue (SummingP::muteId (i + 1)));
        setParameterValue (SummingP::soloId (i), getParameterValue (SummingP::soloId (i + 1)));
    }
    inputCount.store ((int) inputNodes.size());

    if (isPrepared())
    {
        if (followed) { panLayoutInputCount = 0; applyAutoPanLayout(); }
        else          panLayoutInputCount = (int) inputNodes.size();
    }

    publishNodeInfo();
}

void SorvelSummingNode::clearInputNodes()
{
    inputNodes.clear();
    inputCount.store (0);
    panLayoutInputCount = 0;
    publishNodeInfo();
}

void SorvelSummingNode::applyAutoPanLayout()
{
    const int n = (int) inputNodes.size();
    if (n == 0 || panLayoutInputCount == n)
        return;

    bool centred = panLayoutInputCount == 0 && n > 1;
    bool matches = true;
    for (int i = 0; i < juce::jmin (n, maxInputs); ++i)
    {
        const float pan = getParameterValue (SummingP::panId (i));
        centred = centred && std::abs (pan) <= 1.0f;
        matches = matches && std::abs (pan - summingSpreadPosition (i, n)) <= 1.0f;
    }

    if (centred || matches)
    {
        if (n == 1)
            setParameterValue (SummingP::panId (0), 0.0f);
        else
            for (int j = 0; j < juce::jmin (n, maxInputs); ++j)
                setParameterValue (SummingP::panId (j), summingSpreadPosition (j, n));
    }

    panLayoutInputCount = n;
}

//==============================================================================
float SorvelSummingNode::decibelsToLinear (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

std::pair<float, float> SorvelSummingNode::computePanGains (float pan) noexcept
{
    const float p = juce::jlimit (-1.0f, 1.0f, pan / 100.0f);
    return { std::min (1.0f, 1.0f - p), std::min (1.0f, 1.0f + p) };
}

float SorvelSummingNode::readClamped (std::atomic<float>* raw, float lo, float hi, float fallback) const noexcept
{
    if (raw == nullptr) return fallback;
    const float v = raw->load (std::memory_order_relaxed);
    return std::isfinite (v) ? juce::jlimit (lo, hi, v) : lo;
}

SorvelSummingNode::MixState SorvelSummingNode::refreshGainsFromParameters() const noexcept
{
    MixState s;
    s.outputGainLinear = decibelsToLinear (readClamped (outputGainRaw, SummingP::minGainDb, SummingP::maxGainDb, 0.0f));
    s.autoGainActive = readClamped (autoGainRaw, 0.0f, 1.0f, 0.0f) > 0.5f;
    s.inputCount = inputCount.load (std::memory_order_acquire);

    for (int i = 0; i < maxInputs; ++i)
    {
        const auto k = (size_t) i;
        s.gainLinear[k] = decibelsToLinear (readClamped (gainRaw[k], SummingP::minGainDb, SummingP::maxGainDb, 0.0f));
        std::tie (s.panLeft[k], s.panRight[k]) = computePanGains (readClamped (panRaw[k], SummingP::minPan, SummingP::maxPan, 0.0f));
        s.muted[k] = readClamped (muteRaw[k], 0.0f, 1.0f, 0.0f) > 0.5f;
        s.soloed[k] = readClamped (soloRaw[k], 0.0f, 1.0f, 0.0f) > 0.5f;
        s.anySoloActive = s.anySoloActive || s.soloed[k];
    }

    return s;
}

//==============================================================================
bool SorvelSummingNode::prepareProcessing (double, int)
{
    applyAutoPanLayout();
    publishNodeInfo();
    return true;
}

audioengine::graph::NodeProperties SorvelSummingNode::getNodeProperties()
{
    return { true, false, getProcessingChannels(), 0, (size_t) (uint32_t) getNodeId() };
}

void SorvelSummingNode::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    int channels = 2;
    for (auto* input : inputNodes)
        if (input != nullptr)
            channels = juce::jmax (channels, input->getNodeProperties().numberOfChannels);

    setProcessingChannels (channels);
    SorvelAudioNode::prepareToPlay (info);
}

//==============================================================================
juce::ValueTree SorvelSummingNode::saveState() const
{
    auto state = SorvelAudioNode::saveState();
    state.setProperty ("outputGainDb", (double) getParameterValue (SummingP::outputGain), nullptr);
    state.setProperty ("autoGainEnabled", getParameterValue (SummingP::autoGain) > 0.5f, nullptr);

    const int stored = juce::jmin ((int) inputNodes.size(), maxInputs);
    state.setProperty ("storedInputCount", stored, nullptr);
    for (int n = 0; n < stored; ++n)
    {
        state.setProperty (juce::Identifier (SummingP::gainId (n)), (double) getParameterValue (SummingP::gainId (n)), nullptr);
        state.setProperty (juce::Identifier (SummingP::panId (n)), (double) getParameterValue (SummingP::panId (n)), nullptr);
        state.setProperty (juce::Identifier (SummingP::muteId (n)), getParameterValue (SummingP::muteId (n)) > 0.5f, nullptr);
        state.setProperty (juce::Identifier (SummingP::soloId (n)), getParameterValue (SummingP::soloId (n)) > 0.5f, nullptr);
    }
    return state;
}

bool SorvelSummingNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    // The properties are applied after the parameter child, so they decide.
    if (state.hasProperty ("outputGainDb"))
        setParameterValue (SummingP::outputGain, (float) (double) state["outputGainDb"]);
    if (state.hasProperty ("autoGainEnabled"))
        setParameterValue (SummingP::autoGain, (bool) state["autoGainEnabled"] ? 1.0f : 0.0f);

    const int count = juce::jlimit (0, maxInputs, state.hasProperty ("storedInputCount") ? (int) state["storedInputCount"]
                                                                                         : (int) inputNodes.size());
    bool anyPan = false;
    for (int n = 0; n < count; ++n)
    {
        auto apply = [&] (const juce::String& id, bool isSwitch)
        {
            const juce::Identifier key (id);
            if (! state.hasProperty (key)) return false;
            const auto& v = state[key];
            const float value = isSwitch ? ((bool) v ? 1.0f : 0.0f) : (float) (double) v;
            if (std::isfinite (value))
                setParameterValue (id, value);
            return true;
        };
        apply (SummingP::gainId (n), false);
        anyPan = apply (SummingP::panId (n), false) || anyPan;
        apply (SummingP::muteId (n), true);
        apply (SummingP::soloId (n), true);
    }

    panLayoutInputCount = anyPan ? count : 0;
    publishNodeInfo();
    return true;
}

//==============================================================================
void SorvelSummingNode::publishNodeInfo()
{
    auto copy = getCustomDataCopy();
    if (copy == nullptr)
        copy = new juce::DynamicObject();

    copy->setProperty ("schemaVersion", 1);
    copy->setProperty ("category", "Analysis/Utility");
    copy->setProperty ("mixingMode", "Summing");
    copy->setProperty ("maxInputs", maxInputs);
    copy->setProperty ("activeInputs", (int) inputNodes.size());
    copy->setProperty ("autoGainEnabled", getParameterValue (SummingP::autoGain) > 0.5f);
    copy->setProperty ("outputGainDb", (double) getParameterValue (SummingP::outputGain));
    copy->setProperty ("supportsSolo", true);
    copy->setProperty ("supportsMute", true);
    setCustomData (juce::var (copy.get()));
}

} // namespace SorvelNodes
