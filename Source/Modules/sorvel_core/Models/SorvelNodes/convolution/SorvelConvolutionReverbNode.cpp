#include "ConvolutionIRLoadingMachinery.h"

#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>

namespace SorvelNodes
{
namespace
{
using ConvP = SorvelConvolutionReverbParameters;
} // namespace

SorvelConvolutionReverbNode::SorvelConvolutionReverbNode (int32_t id)
    : SorvelAudioNode (id, "Convolution Reverb", ConvP::createNodeLayout(), true)
{
    invoker = std::make_unique<MessageThreadInvoker> (*this);
    thread = std::make_unique<IRProcessingThread> (*this);
    timer = std::make_unique<IRReprocessDebounceTimer> (*this);

    // The cut filters share one coefficient object each, rewritten in place.
    chain.get<1>().state = juce::dsp::IIR::Coefficients<float>::makeHighPass (48000.0, ConvP::defaultLowCut);
    chain.get<2>().state = juce::dsp::IIR::Coefficients<float>::makeLowPass (48000.0, ConvP::defaultHighCut);

    fetchRawParameterPointers();
    rawMixValue = getRawParameterValue (ConvP::mixId);
    refreshCachedValues();
    sorvel::getSharedAudioFormatManager();
}

SorvelConvolutionReverbNode::~SorvelConvolutionReverbNode()
{
    // Completions of the background job and the invoker run on the message
    // thread; doing the shut-down there means none of them is half-way
    // through this node while it goes away.
    auto stopMessageThreadWork = [this]
    {
        shuttingDown.store (true);
        masterReference.clear();
        timer->stopTimer();
        invoker->cancelPendingUpdate();
        return true;
    };

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    const bool onMessageThread = mm == nullptr || mm->isThisTheMessageThread()
                                 || sorvel::threading::HeadlessMessageThread::isCurrentThreadMessageThread();

    if (! onMessageThread && postedWork.load())
        if (! sorvel::MessageThreadInvoker::invokeBlocking (stopMessageThreadWork, 2000))
            sorvel::logLine (sorvel::LogLevelWarn, "ConvolutionReverb", "Node " + juce::String (getNodeId())
                                                                        + " destroyed without the message thread's acknowledgement");

    stopMessageThreadWork();
    thread->shutdown (30000);

    {
        const juce::ScopedLock sl (queueLock);
        loadQueue.clear();
    }

    record = {};
}

//==============================================================================
void SorvelConvolutionReverbNode::setMix (float v)          { setParameterValue (ConvP::mixId, ConvP::clamp (ConvP::mixId, v)); }
void SorvelConvolutionReverbNode::setReverbGain (float v)   { setParameterValue (ConvP::gainId, ConvP::clamp (ConvP::gainId, v)); }
void SorvelConvolutionReverbNode::setLowCutFreq (float v)   { setParameterValue (ConvP::lowCutId, ConvP::clamp (ConvP::lowCutId, v)); }
void SorvelConvolutionReverbNode::setHighCutFreq (float v)  { setParameterValue (ConvP::highCutId, ConvP::clamp (ConvP::highCutId, v)); }
void SorvelConvolutionReverbNode::setFilterSlope (float v)  { setParameterValue (ConvP::slopeId, ConvP::clamp (ConvP::slopeId, v)); }
void SorvelConvolutionReverbNode::setPitchShift (float v)   { setParameterValue (ConvP::pitchId, ConvP::clamp (ConvP::pitchId, v)); }
void SorvelConvolutionReverbNode::setAttack (float v)       { setParameterValue (ConvP::attackId, ConvP::clamp (ConvP::attackId, v)); }
void SorvelConvolutionReverbNode::setHold (float v)         { setParameterValue (ConvP::holdId, ConvP::clamp (ConvP::holdId, v)); }
void SorvelConvolutionReverbNode::setDecay (float v)        { setParameterValue (ConvP::decayId, ConvP::clamp (ConvP::decayId, v)); }
void SorvelConvolutionReverbNode::setRelease (float v)      { setParameterValue (ConvP::releaseId, ConvP::clamp (ConvP::releaseId, v)); }
void SorvelConvolutionReverbNode::setPreDelay (float v)     { setParameterValue (ConvP::preDelayId, ConvP::clamp (ConvP::preDelayId, v)); }

void SorvelConvolutionReverbNode::setReverse (bool on)
{
    if (auto* p = getParameterState().getParameter (ConvP::reverseId))
        p->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

float SorvelConvolutionReverbNode::getMix() const          { return getParameterValue (ConvP::mixId); }
float SorvelConvolutionReverbNode::getReverbGain() const   { return getParameterValue (ConvP::gainId); }
float SorvelConvolutionReverbNode::getLowCutFreq() const   { return getParameterValue (ConvP::lowCutId); }
float SorvelConvolutionReverbNode::getHighCutFreq() const  { return getParameterValue (ConvP::highCutId); }
float SorvelConvolutionReverbNode::getFilterSlope() const  { return getParameterValue (ConvP::slopeId); }
float SorvelConvolutionReverbNode::getPitchShift() const   { return getParameterValue (ConvP::pitchId); }
float SorvelConvolutionReverbNode::getAttack() const       { return getParameterValue (ConvP::attackId); }
float SorvelConvolutionReverbNode::getHold() const         { return getParameterValue (ConvP::holdId); }
float SorvelConvolutionReverbNode::getDecay() const        { return getParameterValue (ConvP::decayId); }
float SorvelConvolutionReverbNode::getRelease() const      { return getParameterValue (ConvP::releaseId); }
float SorvelConvolutionReverbNode::getPreDelay() const     { return getParameterValue (ConvP::preDelayId); }

bool SorvelConvolutionReverbNode::isReversed() const
{
    if (rawReverse != nullptr)
        return rawReverse->load() >= 0.5f;

    auto* p = getParameterState().getParameter (ConvP::reverseId);
    return p != nullptr && p->getValue() >= 0.5f;
}

//==============================================================================
juce::String SorvelConvolutionReverbNode::getCurrentIRName() const
{
    const juce::ScopedLock sl (stateLock);
    return irName;
}

juce::MemoryBlock SorvelConvolutionReverbNode::getIRData() const
{
    const juce::ScopedLock sl (stateLock);
    return irData;
}

sorvel::FileIdentity SorvelConvolutionReverbNode::getIRIdentity() const
{
    const juce::ScopedLock sl (stateLock);
    return irIdentity;
}

sorvel::IRCache::EntryPtr SorvelConvolutionReverbNode::getIRCacheEntry() const
{
    const juce::ScopedLock sl (stateLock);
    return cacheEntry;
}

IRModificationParams SorvelConvolutionReverbNode::gatherIRModificationParams() const
{
    IRModificationParams p;
    p.pitchShift = getParameterValue (ConvP::pitchId);
    p.attack = getParameterValue (ConvP::attackId);
    p.hold = getParameterValue (ConvP::holdId);
    p.decay = getParameterValue (ConvP::decayId);
    p.release = getParameterValue (ConvP::releaseId);
    p.preDelay = getParameterValue (ConvP::preDelayId);
    p.reverse = isReversed();
    p.modificationHash = IRModification::computeHash (p);
    return p;
}

uint64_t SorvelConvolutionReverbNode::computeIRModificationHash() const
{
    return gatherIRModificationParams().modificationHash;
}

juce::AudioBuffer<float> SorvelConvolutionReverbNode::applyIRModifications (const juce::AudioBuffer<float>& ir, double sampleRate,
                                                                            const IRModificationParams& params,
                                                                            const std::atomic<bool>* cancel)
{
    return IRModification::apply (ir, sampleRate, params, cancel);
}

//==============================================================================
juce::ValueTree SorvelConvolutionReverbNode::saveState() const
{
    auto tree = SorvelAudioNode::saveState();
    juce::String name;
    juce::MemoryBlock data;

    {
        const juce::ScopedLock sl (stateLock);
        name = irName;
        data = irData;
    }

    for (auto* id : { ConvP::mixId, ConvP::gainId, ConvP::lowCutId, ConvP::highCutId, ConvP::slopeId })
        tree.setProperty (id, (double) getParameterValue (id), nullptr);

    tree.setProperty ("irName", name, nullptr);

    for (auto* id : { ConvP::pitchId, ConvP::attackId, ConvP::holdId, ConvP::decayId, ConvP::releaseId, ConvP::preDelayId })
        tree.setProperty (id, (double) getParameterValue (id), nullptr);

    tree.setProperty (ConvP::reverseId, isReversed(), nullptr);

    if (! data.isEmpty())
        tree.setProperty ("irData", juce::var (data), nullptr);

    return tree;
}

bool SorvelConvolutionReverbNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    auto number = [&state] (const char* key, float fallback)
    {
        const auto v = state.getProperty (key, fallback);
        return v.isString() || v.isDouble() || v.isInt() || v.isInt64() || v.isBool() ? (float) (double) v : fallback;
    };

    float mix = number (ConvP::mixId, 1.0f);
    if (mix > 1.0f)
        mix *= 0.01f;   // older states saved a percentage

    setParameterValue (ConvP::mixId, ConvP::clamp (ConvP::mixId, mix));
    setParameterValue (ConvP::gainId, ConvP::clamp (ConvP::gainId, number (ConvP::gainId, number ("gain", 0.0f))));
    setParameterValue (ConvP::lowCutId, ConvP::clamp (ConvP::lowCutId, number (ConvP::lowCutId, ConvP::defaultLowCut)));
    setParameterValue (ConvP::highCutId, ConvP::clamp (ConvP::highCutId, number (ConvP::highCutId, ConvP::defaultHighCut)));
    setParameterValue (ConvP::slopeId, ConvP::clamp (ConvP::slopeId, number (ConvP::slopeId, ConvP::defaultSlope)));

    {
        const juce::ScopedLock sl (stateLock);
        irName = state.getProperty ("irName", noIRName).toString();
    }

    setParameterValue (ConvP::pitchId, ConvP::clamp (ConvP::pitchId, number (ConvP::pitchId, ConvP::defaultPitch)));
    setParameterValue (ConvP::attackId, ConvP::clamp (ConvP::attackId, number (ConvP::attackId, ConvP::defaultAttack)));
    setParameterValue (ConvP::holdId, ConvP::clamp (ConvP::holdId, number (ConvP::holdId, ConvP::defaultHold)));
    setParameterValue (ConvP::decayId, ConvP::clamp (ConvP::decayId, number (ConvP::decayId, ConvP::defaultDecay)));
    setParameterValue (ConvP::releaseId, ConvP::clamp (ConvP::releaseId, number (ConvP::releaseId, ConvP::defaultRelease)));
    setParameterValue (ConvP::preDelayId, ConvP::clamp (ConvP::preDelayId, number (ConvP::preDelayId, ConvP::defaultPreDelay)));
    setReverse ((bool) state.getProperty (ConvP::reverseId, false));

    if (const auto* block = state.getProperty ("irData").getBinaryData())
    {
        const juce::ScopedLock sl (stateLock);
        irData = *block;
        irContentHash = block->isEmpty() ? 0 : sorvel::IRCache::hashIdentity (*block);
        irIdentity = {};
    }

    if (isPrepared())
    {
        const auto copy = getIRData();

        // An unprepared node keeps the bytes; its preparation processes them.
        if (! copy.isEmpty())
            ingestIRData (copy, false);
    }

    return true;
}

//==============================================================================
uint64_t SorvelConvolutionReverbNode::computeParameterHash() const
{
    uint64_t h = combineParameterHash (SorvelAudioNode::computeParameterHash(), 2);
    uint64_t content = 0;
    sorvel::FileIdentity identity;
    juce::String name;

    {
        const juce::ScopedLock sl (stateLock);
        content = irContentHash;
        identity = irIdentity;
        name = irName;
    }

    if (content != 0)
        h = combineParameterHash (h, content);
    else if (identity.isValid())
        h = combineParameterHash (h, identity.toHash());
    else if (name.isNotEmpty() && name != noIRName)
        h = combineParameterHash (h, (uint64_t) name.hashCode64());

    return combineParameterHash (h, hasIR.load() ? 1 : 0);
}

double SorvelConvolutionReverbNode::getTailLengthSeconds() const
{
    if (! hasIR.load())
        return 0.0;

    const double source = irSourceSampleRate.load();
    const double fallback = source > 0.0 ? source : 48000.0;
    int n = 0;
    double rate = fallback;

    {
        const juce::ScopedLock sl (stateLock);
        n = processedIR != nullptr ? processedIR->getNumSamples() : 0;

        if (processedSampleRate > 0.0)
            rate = processedSampleRate;
    }

    const double tail = n > 0 && rate > 0.0 ? (double) n / rate : 0.0;
    return tail > 0.0 ? tail : 0.0;
}

SorvelAudioNode::MacroParamInfo SorvelConvolutionReverbNode::classifyParameter (const juce::String& id) const
{
    if (id == ConvP::gainId || id == ConvP::lowCutId || id == ConvP::highCutId || (id == ConvP::mixId && hasMix()))
        return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    if (id == ConvP::pitchId || id == ConvP::reverseId || id == ConvP::preDelayId)
        return { MacroParamInfo::Unclassified, MacroParamInfo::Blocked };

    return { MacroParamInfo::Unclassified, MacroParamInfo::RenderOnly };
}

void SorvelConvolutionReverbNode::onBypassChanged (bool)
{
    if (suspensionRequested.load())
        suspensionAcknowledged.store (true);
}

int SorvelConvolutionReverbNode::getNumInputChannels() const  { return channelCount.load(); }
int SorvelConvolutionReverbNode::getNumOutputChannels() const { return juce::jmax (channelCount.load(), 2); }

juce::String SorvelConvolutionReverbNode::getDescription() const
{
    return "Convolution Reverb (ID: " + juce::String (getNodeId()) + ")";
}

audioengine::graph::NodeProperties SorvelConvolutionReverbNode::getNodeProperties()
{
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        processMessageThreadWork();

    auto props = SorvelAudioNode::getNodeProperties();
    props.hasAudio = true;
    props.hasMidi = false;
    props.numberOfChannels = getNumOutputChannels();
    props.latencyNumSamples = getLatencySamples();
    return props;
}

bool SorvelConvolutionReverbNode::isReadyToProcess()
{
    return isPrepared() && ! suspensionRequested.load() && blockInFlight.load() == 0;
}

} // namespace SorvelNodes
