#include "SorvelAlgorithmicReverbNode.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using ReverbNodeP = SorvelAlgorithmicReverbParameters;

/** The first child of one of the three parameter-block spellings. */
juce::ValueTree reverbParametersChild (const juce::ValueTree& state)
{
    for (auto* type : { "PARAMETERS", "Parameters", "parameters" })
        if (auto child = state.getChildWithName (type); child.isValid())
            return child;
    return {};
}
} // namespace

SorvelAlgorithmicReverbNode::SorvelAlgorithmicReverbNode (int32_t id)
    : SorvelAudioNode (id, "Algorithmic Reverb", createParameterLayout(), true)
{
    SorvelAudioNode::setParameterValue (ReverbNodeP::algorithmId, 0.0f);
    cachedAlgorithm = 0;
    pendingAlgorithm = 0;
    parametersDirty.store (true);

    bindRawParameters();
    copyRawParameterValues();
}

SorvelAlgorithmicReverbNode::~SorvelAlgorithmicReverbNode() = default;

//==============================================================================
void SorvelAlgorithmicReverbNode::setAlgorithm (int index)
{
    SorvelAudioNode::setParameterValue (ReverbNodeP::algorithmId, (float) index);
    cachedAlgorithm = index;
    pendingAlgorithm = index;
    parametersDirty.store (true);
}

void SorvelAlgorithmicReverbNode::setDecayTime (float s)
{
    cachedDecayTime = juce::jlimit (ReverbNodeP::minDecay, ReverbNodeP::maxDecay, s);
    SorvelAudioNode::setParameterValue (ReverbNodeP::decayTimeId, cachedDecayTime);
    parametersDirty.store (true);
}

void SorvelAlgorithmicReverbNode::setDamping (float p)
{
    cachedDamping = juce::jlimit (0.0f, 100.0f, p);
    SorvelAudioNode::setParameterValue (ReverbNodeP::dampingId, cachedDamping);
    parametersDirty.store (true);
}

void SorvelAlgorithmicReverbNode::setDiffusion (float p)
{
    cachedDiffusion = juce::jlimit (0.0f, 100.0f, p);
    SorvelAudioNode::setParameterValue (ReverbNodeP::diffusionId, cachedDiffusion);
    parametersDirty.store (true);
}

void SorvelAlgorithmicReverbNode::setWidth (float p)
{
    cachedWidth = juce::jlimit (0.0f, 100.0f, p);
    SorvelAudioNode::setParameterValue (ReverbNodeP::widthId, cachedWidth);
    parametersDirty.store (true);
}

void SorvelAlgorithmicReverbNode::setPreDelay (float ms)
{
    cachedPreDelay = juce::jlimit (0.0f, ReverbNodeP::maxPreDelayMs, ms);
    SorvelAudioNode::setParameterValue (ReverbNodeP::preDelayId, cachedPreDelay);
    setPreDelayLine (cachedPreDelay);
    parametersDirty.store (true);
}

void SorvelAlgorithmicReverbNode::setModulation (float p)
{
    cachedModulation = juce::jlimit (0.0f, 100.0f, p);
    SorvelAudioNode::setParameterValue (ReverbNodeP::modulationId, cachedModulation);
    parametersDirty.store (true);
}

void SorvelAlgorithmicReverbNode::setBassDecay (float m)
{
    cachedBassDecay = juce::jlimit (ReverbNodeP::minBassDecay, ReverbNodeP::maxBassDecay, m);
    SorvelAudioNode::setParameterValue (ReverbNodeP::bassDecayId, cachedBassDecay);
    parametersDirty.store (true);
}

void SorvelAlgorithmicReverbNode::setMix (float wet)
{
    SorvelAudioNode::setParameterValue (ReverbNodeP::mixId, juce::jlimit (0.0f, 1.0f, wet));
    parametersDirty.store (true);
}

//==============================================================================
void SorvelAlgorithmicReverbNode::bindRawParameters()
{
    rawDecayTime = getRawParameterValue (ReverbNodeP::decayTimeId);
    rawDamping = getRawParameterValue (ReverbNodeP::dampingId);
    rawDiffusion = getRawParameterValue (ReverbNodeP::diffusionId);
    rawWidth = getRawParameterValue (ReverbNodeP::widthId);
    rawPreDelay = getRawParameterValue (ReverbNodeP::preDelayId);
    rawModulation = getRawParameterValue (ReverbNodeP::modulationId);
    rawBassDecay = getRawParameterValue (ReverbNodeP::bassDecayId);
    rawMix = getRawParameterValue (ReverbNodeP::mixId);
    rawAlgorithm = getRawParameterValue (ReverbNodeP::algorithmId);
}

void SorvelAlgorithmicReverbNode::copyRawParameterValues()
{
    auto copy = [] (std::atomic<float>* raw, float& cached) { if (raw != nullptr) cached = raw->load(); };
    copy (rawDecayTime, cachedDecayTime);
    copy (rawDamping, cachedDamping);
    copy (rawDiffusion, cachedDiffusion);
    copy (rawWidth, cachedWidth);
    copy (rawPreDelay, cachedPreDelay);
    copy (rawModulation, cachedModulation);
    copy (rawBassDecay, cachedBassDecay);
}

void SorvelAlgorithmicReverbNode::pollParameterChanges() noexcept
{
    auto poll = [this] (std::atomic<float>* raw, float& cached)
    {
        const float live = raw != nullptr ? raw->load() : cached;
        if (std::abs (live - cached) <= 0.001f)
            return false;
        cached = live;
        parametersDirty.store (true);
        return true;
    };

    poll (rawDecayTime, cachedDecayTime);
    poll (rawDamping, cachedDamping);
    poll (rawDiffusion, cachedDiffusion);
    poll (rawWidth, cachedWidth);
    if (poll (rawPreDelay, cachedPreDelay))
        setPreDelayLine (cachedPreDelay);
    poll (rawModulation, cachedModulation);
    poll (rawBassDecay, cachedBassDecay);

    if (rawAlgorithm != nullptr)
    {
        const int live = (int) rawAlgorithm->load();
        if (live != cachedAlgorithm)
        {
            cachedAlgorithm = live;
            pendingAlgorithm = live;
            parametersDirty.store (true);
        }
    }
}

void SorvelAlgorithmicReverbNode::pushParametersToEngine() noexcept
{
    if (currentEngine == nullptr)
        return;

    currentEngine->setDecayTime (cachedDecayTime);
    currentEngine->setDamping (cachedDamping / 100.0f);
    currentEngine->setDiffusion (cachedDiffusion / 100.0f);
    currentEngine->setWidth (cachedWidth / 100.0f);
    currentEngine->setModulation (cachedModulation / 100.0f);
    currentEngine->setBassDecay (cachedBassDecay);
}

//==============================================================================
void SorvelAlgorithmicReverbNode::flushPendingParameterChangesForRender()
{
    bindRawParameters();
    cachedDecayTime = getParameterValue (ReverbNodeP::decayTimeId);
    cachedDamping = getParameterValue (ReverbNodeP::dampingId);
    cachedDiffusion = getParameterValue (ReverbNodeP::diffusionId);
    cachedWidth = getParameterValue (ReverbNodeP::widthId);
    cachedModulation = getParameterValue (ReverbNodeP::modulationId);
    cachedBassDecay = getParameterValue (ReverbNodeP::bassDecayId);
    cachedPreDelay = getParameterValue (ReverbNodeP::preDelayId);
    setPreDelayLine (cachedPreDelay);
    parametersDirty.store (true);
    SorvelAudioNode::flushPendingParameterChangesForRender();
}

void SorvelAlgorithmicReverbNode::onParametersUpdatedForRender()
{
    copyRawParameterValues();
    const int algorithm = (int) getParameterValue (ReverbNodeP::algorithmId);
    cachedAlgorithm = algorithm;
    pendingAlgorithm = algorithm;
    pushParametersToEngine();
}

bool SorvelAlgorithmicReverbNode::loadState (const juce::ValueTree& state)
{
    auto copy = state.createCopy();

    if (auto parameters = reverbParametersChild (copy); parameters.isValid())
    {
        std::map<juce::String, juce::ValueTree> byId;
        for (auto child : parameters)
            if (child.hasType ("PARAM") || child.hasType ("parameter"))
                byId[child.getProperty ("id").toString()] = child;

        auto find = [&byId] (const char* id) { auto it = byId.find (id); return it != byId.end() ? it->second : juce::ValueTree(); };

        // Older documents stored a room size (percent or fraction) instead of a decay time.
        if (! find (ReverbNodeP::decayTimeId).isValid())
        {
            auto size = find ("room_size");
            float r = 0.0f;
            if (size.isValid())
                r = (float) size.getProperty ("value") / 100.0f;
            else if ((size = find ("roomSize")).isValid())
                r = (float) size.getProperty ("value");

            if (size.isValid())
            {
                size.setProperty ("id", ReverbNodeP::decayTimeId, nullptr);
                size.setProperty ("value", juce::jlimit (ReverbNodeP::minDecay, ReverbNodeP::maxDecay, r * r * 4.8f + 0.2f), nullptr);
            }
        }

        // Older documents had more algorithms; an unknown one becomes Hall.
        if (auto algorithm = find (ReverbNodeP::algorithmId); algorithm.isValid())
        {
            const int a = (int) (float) algorithm.getProperty ("value");
            algorithm.setProperty ("value", a >= 4 ? 0 : a, nullptr);
        }

        // Width was once 0 … 200 %.
        if (auto width = find (ReverbNodeP::widthId); width.isValid() && (float) width.getProperty ("value") > 100.0f)
            width.setProperty ("value", (float) width.getProperty ("value") * 0.5f, nullptr);

        for (auto [id, value] : { std::pair<const char*, float> { ReverbNodeP::diffusionId, 70.0f },
                                  { ReverbNodeP::modulationId, 30.0f }, { ReverbNodeP::bassDecayId, 1.0f } })
            if (! find (id).isValid())
                parameters.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
    }

    if (! SorvelAudioNode::loadState (copy))
        return false;

    parametersDirty.store (true);
    return true;
}

uint64_t SorvelAlgorithmicReverbNode::computeParameterHash() const
{
    return combineParameterHash (SorvelAudioNode::computeParameterHash(), 4);
}

SorvelAudioNode::MacroParamInfo SorvelAlgorithmicReverbNode::classifyParameter (const juce::String& id) const
{
    for (auto* bindable : { ReverbNodeP::decayTimeId, ReverbNodeP::dampingId, ReverbNodeP::diffusionId, ReverbNodeP::widthId,
                            ReverbNodeP::modulationId, ReverbNodeP::bassDecayId, ReverbNodeP::mixId })
        if (id == bindable)
            return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    return SorvelAudioNode::classifyParameter (id);
}

double SorvelAlgorithmicReverbNode::getTailLengthSeconds() const
{
    const double bass = getParameterValue (ReverbNodeP::bassDecayId);
    const double decay = getParameterValue (ReverbNodeP::decayTimeId);
    const double preDelay = getParameterValue (ReverbNodeP::preDelayId);
    return juce::jmax (0.0, juce::jmax (bass, 1.0) * decay + preDelay * 0.001 + 0.1);
}

juce::String SorvelAlgorithmicReverbNode::getDescription() const
{
    return "High-quality algorithmic reverb with FDN and Dattorro Plate engines";
}

} // namespace SorvelNodes
