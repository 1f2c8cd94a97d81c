#include "SorvelAudioNode.h"

#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
constexpr uint64_t hashSeed = 0x9e3779b97f4a7c15ULL;
constexpr int destructorLockTimeoutMs = 250;

const juce::Identifier parametersUpper ("PARAMETERS");
const juce::Identifier parametersMixed ("Parameters");
const juce::Identifier parametersLower ("parameters");
const juce::Identifier bypassedProp ("bypassed");
const juce::Identifier userBypassedProp ("userBypassed");
const juce::String bypassId ("bypass");
const juce::String mixId ("mix");

SorvelAudioNode::ParameterLayout withMix (SorvelAudioNode::ParameterLayout layout, bool hasMix)
{
    if (hasMix)
        layout.add (SorvelParameterAdapter::createFloatParameter (mixId, "Mix", 0.0f, 1.0f, 1.0f));

    return layout;
}
} // namespace

SorvelAudioNode::SorvelAudioNode (int32_t id, const juce::String& type, ParameterLayout layout, bool hasMix)
    : SorvelNode (id, NodeType::Audio, type),
      processor (std::make_unique<DummyProcessor>()),
      typeName (type),
      hasMixParameter (hasMix)
{
    adapter = std::make_unique<SorvelParameterAdapter> (*processor, withMix (std::move (layout), hasMix), nullptr, false);
}

SorvelAudioNode::~SorvelAudioNode()
{
    // Never blocks for more than about 250 ms on the message thread.
    SorvelParameterAdapter::destroyParameterStore (adapter, processor, destructorLockTimeoutMs);
}

//==============================================================================
juce::ValueTree SorvelAudioNode::saveState() const
{
    auto tree = SorvelNode::saveState();

    if (adapter != nullptr)
    {
        auto parameters = adapter->saveState();

        if (parameters.isValid())
        {
            if (parameters.hasType (parametersMixed) || parameters.hasType (parametersLower))
            {
                juce::ValueTree renamed (parametersUpper);
                renamed.copyPropertiesAndChildrenFrom (parameters, nullptr);
                parameters = renamed;
            }

            const auto state = bypassState.load();

            if ((state & stagedBit) != 0)
            {
                for (auto child : parameters)
                {
                    if ((child.hasType ("PARAM") || child.hasType ("parameter")) && child.getProperty ("id").toString() == bypassId)
                    {
                        child.setProperty ("value", (state & stagedValueBit) != 0 ? 1.0 : 0.0, nullptr);
                        break;
                    }
                }
            }

            tree.appendChild (parameters, nullptr);
        }
    }

    tree.setProperty (bypassedProp, SorvelAudioNode::isBypassed(), nullptr);
    tree.setProperty (userBypassedProp, isBypassed(), nullptr);
    return tree;
}

bool SorvelAudioNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelNode::loadState (state))
        return false;

    auto parameters = state.getChildWithName (parametersUpper);
    if (! parameters.isValid()) parameters = state.getChildWithName (parametersMixed);
    if (! parameters.isValid()) parameters = state.getChildWithName (parametersLower);

    if (parameters.isValid() && adapter != nullptr && ! adapter->loadState (parameters))
    {
        sorvel::logLine (sorvel::LogLevelError, "SorvelAudioNode",
                         "Node " + juce::String (getNodeId()) + " (" + typeName + "): saved parameters could not be applied");
        return false;
    }

    if (hasBypassParameter())
    {
        const bool v = getParameterValue (bypassId) > 0.5f;
        const bool old = (bypassState.load() & committedBit) != 0;
        bypassState.store (v ? (committedBit | stagedValueBit) : 0);
        onBypassStateUpdated();

        if (v != old)
            onBypassChanged (v);
    }
    else
    {
        const bool v = (bool) state.getProperty (bypassedProp, false);
        bypassState.store (v ? (committedBit | stagedValueBit) : 0);
    }

    flushPendingParameterChangesForRender();
    return true;
}

//==============================================================================
int SorvelAudioNode::getMinimumOutputChannels() const { return 0; }

void SorvelAudioNode::flushPendingParameterChangesForRender()
{
    applyPendingBypassChanges();
    onParametersUpdatedForRender();
}

void SorvelAudioNode::onParametersUpdatedForRender() {}

uint64_t SorvelAudioNode::combineParameterHash (uint64_t h, uint64_t x) noexcept
{
    return h ^ (x + hashSeed + (h << 12) + (h >> 4));
}

uint64_t SorvelAudioNode::computeParameterHash() const
{
    uint64_t h = hashSeed;

    if (processor != nullptr && adapter != nullptr)
    {
        for (auto* p : processor->getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

            if (ranged == nullptr)
                continue;

            h = combineParameterHash (h, (uint64_t) ranged->getParameterID().hashCode64());
            const float scaled = ranged->getValue() * 10000.0f;
            h = combineParameterHash (h, (uint64_t) (int64_t) scaled);
        }
    }

    return combineParameterHash (h, SorvelAudioNode::isBypassed() ? 1u : 2u);
}

SorvelAudioNode::MacroParamInfo SorvelAudioNode::classifyParameter (const juce::String& parameterId) const
{
    if (hasMixParameter && parameterId == mixId)
        return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    return { MacroParamInfo::Unclassified, MacroParamInfo::RenderOnly };
}

bool SorvelAudioNode::isSinkNode() const { return false; }
bool SorvelAudioNode::isTapNode() const { return false; }
bool SorvelAudioNode::isOutputNode() const { return false; }
void SorvelAudioNode::onBypassChanged (bool) {}
void SorvelAudioNode::requestStateReset() {}
bool SorvelAudioNode::supportsBypass() const { return true; }

bool SorvelAudioNode::copyParametersTo (SorvelAudioNode& target) const
{
    bool applied = true;

    if (adapter != nullptr && target.adapter != nullptr)
        applied = target.adapter->loadState (adapter->saveState());

    target.setBypass (SorvelAudioNode::isBypassed());
    target.processingChannels.store (processingChannels.load());

    {
        const std::unique_lock<std::shared_mutex> lock (target.inputListLock);
        target.inputNodes.clear();
        target.inputTag.store (0);
    }

    return applied;
}

int SorvelAudioNode::getNumInputChannels() const  { return processingChannels.load(); }
int SorvelAudioNode::getNumOutputChannels() const { return processingChannels.load(); }
bool SorvelAudioNode::acceptsMidiInput() const { return false; }
bool SorvelAudioNode::producesMidiOutput() const { return false; }
int SorvelAudioNode::getLatencySamples() const { return 0; }
double SorvelAudioNode::getTailLengthSeconds() const { return 0.0; }
juce::String SorvelAudioNode::getDescription() const { return getDisplayName(); }
OfflineRenderCapabilities SorvelAudioNode::getOfflineRenderCapabilities() const { return {}; }
bool SorvelAudioNode::prepareProcessing (double, int) { return true; }
int SorvelAudioNode::getMaxSupportedChannels() const { return -1; }

void SorvelAudioNode::updateChannelConfiguration (int inputs, int outputs)
{
    if (inputs < 0 || outputs < 0)
    {
        inputs = juce::jmax (inputs, 0);
        outputs = juce::jmax (outputs, 0);

        if (inputs == 0 && outputs == 0)
            inputs = outputs = 2;
    }

    const int maxChannels = getMaxSupportedChannels();
    int processed = inputs;
    channelLimited = false;

    if (maxChannels > 0 && maxChannels < inputs)
    {
        processed = maxChannels;
        channelLimited = true;
    }

    requestedInputChannels = inputs;
    limitedChannels = processed;
    inputChannelsAtomic.store (processed);
    outputChannelsAtomic.store (outputs);
    processingChannels.store (processed);
}

bool SorvelAudioNode::isBypassed() const
{
    const auto state = bypassState.load();
    return (state & stagedBit) != 0 ? (state & stagedValueBit) != 0 : (state & committedBit) != 0;
}

OfflineRenderPreparationResult SorvelAudioNode::prepareForOfflineRender (const OfflineRenderPreparationContext&)
{
    return OfflineRenderPreparationResult::skipped ("default no-op");
}

void SorvelAudioNode::onBypassStateUpdated() {}
bool SorvelAudioNode::usesEqualPowerMix() const { return false; }
bool SorvelAudioNode::requiresFiniteInput() const { return false; }
bool SorvelAudioNode::delaysDryPathWhenBypassed() const { return false; }

//==============================================================================
audioengine::graph::NodeProperties SorvelAudioNode::getNodeProperties()
{
    audioengine::graph::NodeProperties props;
    props.hasAudio = true;
    props.hasMidi = acceptsMidiInput() || producesMidiOutput();

    const int outputs = getNumOutputChannels();
    props.numberOfChannels = outputs < 0 ? processingChannels.load() : outputs;
    props.latencyNumSamples = getLatencySamples();
    props.nodeID = (size_t) getNodeId();
    return props;
}

std::vector<SorvelAudioNode::GraphNode*> SorvelAudioNode::getDirectInputNodes()
{
    const std::shared_lock<std::shared_mutex> lock (inputListLock);

    std::vector<GraphNode*> result;
    result.reserve (inputNodes.size());

    for (auto* n : inputNodes)
        if (n != nullptr)
            result.push_back (n);

    return result;
}

bool SorvelAudioNode::isReadyToProcess()
{
    const PublishedInputs inputs (*this);

    for (auto* n : inputs.get())
        if (! n->hasProcessed())
            return false;

    return true;
}

void SorvelAudioNode::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    publishInputSnapshot();
    prepare (info.sampleRate, info.blockSize);
}

void SorvelAudioNode::process (ProcessContext& context)
{
    context.buffers.audio.clear();
    context.buffers.midi.clear();
}

//==============================================================================
float SorvelAudioNode::getParameterValue (const juce::String& id) const
{
    if (id == bypassId && ! hasBypassParameter())
        return isBypassed() ? 1.0f : 0.0f;

    return adapter != nullptr ? adapter->getParameterValue (id) : std::numeric_limits<float>::lowest();
}

void SorvelAudioNode::setParameterValue (const juce::String& id, float value)
{
    // "bypass" is the node's bypass on every node, also on one whose layout
    // has no parameter of that name: the value set is the one saved and
    // rendered, never silently dropped.
    if (id == bypassId && ! hasBypassParameter())
    {
        if (std::isfinite (value))
            setBypass (value >= 0.5f);
        return;
    }

    if (adapter != nullptr)
        adapter->setParameterValue (id, value);
}

void SorvelAudioNode::setFiniteParameterValue (const juce::String& id, float value)
{
    if (std::isfinite (value))
        setParameterValue (id, value);
}

std::atomic<float>* SorvelAudioNode::getRawParameterValue (const juce::String& id) const
{
    return adapter != nullptr ? adapter->getState().getRawParameterValue (id) : nullptr;
}

juce::AudioProcessorValueTreeState& SorvelAudioNode::getParameterState()             { return adapter->getState(); }
const juce::AudioProcessorValueTreeState& SorvelAudioNode::getParameterState() const { return adapter->getState(); }

juce::Value SorvelAudioNode::getParameterAsValue (const juce::String& id)
{
    return adapter != nullptr ? adapter->getState().getParameterAsValue (id) : juce::Value();
}

void SorvelAudioNode::beginParameterGesture (const juce::String& id)
{
    if (adapter != nullptr)
        if (auto* p = adapter->getState().getParameter (id))
            p->beginChangeGesture();
}

void SorvelAudioNode::endParameterGesture (const juce::String& id)
{
    if (adapter != nullptr)
        if (auto* p = adapter->getState().getParameter (id))
            p->endChangeGesture();
}

void SorvelAudioNode::resetParametersToDefaults()
{
    if (adapter != nullptr)
        adapter->initializeParametersToDefaults();
}

//==============================================================================
bool SorvelAudioNode::hasBypassParameter() const
{
    return adapter != nullptr && adapter->getState().getParameter (bypassId) != nullptr;
}

void SorvelAudioNode::setBypass (bool b)
{
    auto state = bypassState.load();

    for (;;)
    {
        const bool effective = (state & stagedBit) != 0 ? (state & stagedValueBit) != 0 : (state & committedBit) != 0;

        if (effective == b)
            return;

        const uint8_t next = (uint8_t) ((state & committedBit) | (b ? stagedValueBit : 0) | stagedBit);

        if (bypassState.compare_exchange_weak (state, next))
            break;
    }

    onBypassStateUpdated();
}

bool SorvelAudioNode::applyPendingBypassChanges()
{
    auto state = bypassState.load();
    uint8_t next;

    do
    {
        if ((state & stagedBit) == 0)
            return false;

        const bool staged = (state & stagedValueBit) != 0;
        next = staged ? (uint8_t) (committedBit | stagedValueBit) : (uint8_t) 0;
    }
    while (! bypassState.compare_exchange_weak (state, next));

    const bool old = (state & committedBit) != 0;
    const bool now = (next & committedBit) != 0;

    if (hasBypassParameter() && getParameterValue (bypassId) != (now ? 1.0f : 0.0f))
        setParameterValue (bypassId, now ? 1.0f : 0.0f);

    onBypassStateUpdated();

    if (now != old)
        onBypassChanged (now);

    return true;
}

void SorvelAudioNode::setBypassImmediately (bool b)
{
    const auto old = bypassState.exchange (b ? (uint8_t) (committedBit | stagedValueBit) : (uint8_t) 0);
    onBypassStateUpdated();

    if (((old & committedBit) != 0) != b)
        onBypassChanged (b);
}

void SorvelAudioNode::setUserBypass (bool b)
{
    userBypassed.store (b);
    setBypass (b);
}

bool SorvelAudioNode::toggleUserBypass()
{
    const bool next = ! isBypassed();
    userBypassed.store (next);
    setBypass (next);
    return next;
}

//==============================================================================
bool SorvelAudioNode::prepare (double rate, int size)
{
    if (rate <= 0.0 || size < 1)
    {
        prepared = false;
        return false;
    }

    sampleRate = rate;
    blockSize = size;

    const int channels = juce::jmax (processingChannels.load(), 1);
    auto peak = peakPreparedChannels.load();

    while (peak < channels && ! peakPreparedChannels.compare_exchange_weak (peak, channels)) {}

    if (hasMixParameter)
    {
        rawMix = getRawParameterValue (mixId);

        const int maxChannels = getMaxSupportedChannels();
        const int dryChannels = juce::jmax (processingChannels.load(), maxChannels > 0 ? maxChannels : 16);
        const int dryFrames = juce::jmax (2 * size, 8192);

        dryWet.prepare (rate, dryChannels, dryFrames, rawMix != nullptr ? rawMix->load() : 1.0f);
        dryWet.setDryDelay (0, 0);
    }

    const bool ok = prepareProcessing (rate, size);
    prepared = ok;
    return ok;
}

void SorvelAudioNode::setDryPathDelay (int latencySamples)
{
    dryWet.setDryDelay (juce::jmin (juce::jmax (processingChannels.load(), 1), DryDelayLine::maxChannels), latencySamples);
}

void SorvelAudioNode::processWithBypassAndMixImpl (const AudioView& block, WetCallback wet, void* context)
{
    applyPendingBypassChanges();

    const float mixValue = rawMix != nullptr ? rawMix->load() : 1.0f;

    if (SorvelAudioNode::isBypassed())
    {
        dryWet.processBypassed (block, true, hasMixParameter ? std::optional<float> (mixValue) : std::nullopt);
        requestStateReset();
        return;
    }

    if (! hasMixParameter)
    {
        wet (context, block);
        return;
    }

    DryWetStage::Policy policy;
    policy.equalPower = usesEqualPowerMix();

    dryWet.process (block, mixValue, policy,
                    [wet, context] (const AudioView& b) { wet (context, b); },
                    [] (const AudioView&) {});
}

//==============================================================================
void SorvelAudioNode::setInputNodes (const std::vector<GraphNode*>& inputs, uint64_t tag)
{
    {
        const std::unique_lock<std::shared_mutex> lock (inputListLock);
        inputNodes = inputs;
        inputTag.exchange (tag);
    }

    publishInputSnapshot();
}

void SorvelAudioNode::publishInputSnapshot()
{
    std::vector<GraphNode*> copy;

    {
        const std::shared_lock<std::shared_mutex> lock (inputListLock);
        copy = inputNodes;
    }

    auto snapshot = std::make_unique<std::vector<GraphNode*>>();
    snapshot->reserve (copy.size());

    for (auto* n : copy)
        if (n != nullptr)
            snapshot->push_back (n);

    publishedInputs.publish (std::move (snapshot));
}

const std::vector<SorvelAudioNode::GraphNode*>& SorvelAudioNode::PublishedInputs::empty() noexcept
{
    static const std::vector<GraphNode*> none;
    return none;
}

SorvelAudioNode::InputCopyResult SorvelAudioNode::copyInputToBuffer (const AudioView& dest)
{
    const PublishedInputs inputs (*this);
    const auto& list = inputs.get();

    if (list.empty() || list.front() == nullptr)
        return InputCopyResult::noInput;

    auto* input = list.front();

    if (! input->hasProcessed())
        return InputCopyResult::inputNotProcessed;

    const auto source = input->getProcessedOutput().audio;

    if (source.getNumFrames() == 0)
        return InputCopyResult::inputEmpty;

    audioengine::buffer::copy (dest, source);

    for (auto c = source.getNumChannels(); c < dest.getNumChannels(); ++c)
        std::fill_n (dest.getChannel (c), dest.getNumFrames(), 0.0f);

    return InputCopyResult::copied;
}

bool SorvelAudioNode::copyInputOrClear (const AudioView& dest)
{
    if (copyInputToBuffer (dest) == InputCopyResult::copied)
        return true;

    dest.clear();
    return false;
}

bool SorvelAudioNode::copyInputOrKeep (const AudioView& dest)
{
    const auto status = copyInputToBuffer (dest);

    if (status == InputCopyResult::inputNotProcessed || status == InputCopyResult::inputEmpty)
    {
        dest.clear();
        return false;
    }

    return true;
}

//==============================================================================
void SorvelAudioNode::setGenerationReaders (const std::weak_ptr<std::atomic<int>>& readers)
{
    auto locked = readers.lock();
    generationReaders.store (locked.get());
}

GenerationGuard SorvelAudioNode::createGenerationGuard() const noexcept
{
    return GenerationGuard (generationReaders.load(), destroying);
}

OfflineRenderPreparationResult SorvelAudioNode::runOfflineRenderPreparation (const OfflineRenderPreparationContext& context)
{
    offlinePrepareCount.fetch_add (1);

    OfflineRenderPreparationResult result;

    try
    {
        result = prepareForOfflineRender (context);
    }
    catch (const std::exception& e)
    {
        result = OfflineRenderPreparationResult::fail ("hook threw std::exception: " + juce::String (e.what()));
    }
    catch (...)
    {
        result = OfflineRenderPreparationResult::fail ("hook threw unknown exception");
    }

    if (result.nodeId.isEmpty())
        result.nodeId = juce::String (getNodeId());

    if (result.nodeType.isEmpty())
        result.nodeType = typeName;

    return result;
}

} // namespace SorvelNodes
