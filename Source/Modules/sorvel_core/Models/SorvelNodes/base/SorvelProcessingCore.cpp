#include "SorvelProcessingCore.h"


#include <chrono>
#include <thread>

namespace SorvelNodes
{
namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout toLayout (SorvelProcessingCore::ParameterList list)
{
    return { std::make_move_iterator (list.begin()), std::make_move_iterator (list.end()) };
}

constexpr auto drainAssertAfter = std::chrono::milliseconds (500);
constexpr int destructorLockTimeoutMs = 2000;
} // namespace

SorvelProcessingCore::SorvelProcessingCore (int32_t id, ParameterList layout)
    : SorvelProcessingCore (id, toLayout (std::move (layout)))
{
}

SorvelProcessingCore::SorvelProcessingCore (int32_t id, juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : nodeId (id),
      dummyProcessor (std::make_unique<DummyProcessor>())
{
    adapter = std::make_unique<SorvelParameterAdapter> (*dummyProcessor, std::move (layout), nullptr, true);
}

SorvelProcessingCore::SorvelProcessingCore (int32_t id)
    : nodeId (id),
      dummyProcessor (std::make_unique<DummyProcessor>())
{
}

SorvelProcessingCore::~SorvelProcessingCore()
{
    waitForProcessingIdle();

    hasParameterLinks = false;
    parameterLinks.clear();
    mappedLinks.clear();

    SorvelParameterAdapter::destroyParameterStore (adapter, dummyProcessor, destructorLockTimeoutMs);
}

//==============================================================================
bool SorvelProcessingCore::prepareProcessing (double rate, int size, int)
{
    return prepareProcessing (rate, size);
}

void SorvelProcessingCore::setActiveChannels (const std::vector<int>& channels) { activeChannels = channels; }
void SorvelProcessingCore::setNumChannels (int) {}
bool SorvelProcessingCore::canIncreaseChannelCount() const { return false; }

void SorvelProcessingCore::processBypassed (const AudioView& input, const AudioView& output)
{
    const auto n = juce::jmin (input.getNumChannels(), output.getNumChannels());
    const auto frames = juce::jmin (input.getNumFrames(), output.getNumFrames());

    for (uint32_t c = 0; c < n; ++c)
        std::copy_n (input.getChannel (c), frames, output.getChannel (c));

    for (uint32_t c = n; c < output.getNumChannels(); ++c)
        std::fill_n (output.getChannel (c), output.getNumFrames(), 0.0f);
}

void SorvelProcessingCore::setParameterValue (const juce::String& id, float value)
{
    if (adapter != nullptr)
        adapter->setParameterValue (id, value);
}

float SorvelProcessingCore::getParameterValue (const juce::String& id) const
{
    return adapter != nullptr ? adapter->getParameterValue (id) : 0.0f;
}

int SorvelProcessingCore::getLatencySamples() const { return 0; }
int SorvelProcessingCore::getSidechainNodeId() const { return 0; }
bool SorvelProcessingCore::isBypassed() const { return bypassed; }
void SorvelProcessingCore::setBypassed (bool shouldBeBypassed) { bypassed = shouldBeBypassed; }

juce::ValueTree SorvelProcessingCore::saveState() const
{
    auto tree = getStateWithNodeId();
    tree.setProperty ("bypassed", isBypassed(), nullptr);
    return tree;
}

bool SorvelProcessingCore::loadState (const juce::ValueTree& state)
{
    if (! state.hasType (juce::Identifier (getName() + "Core")))
        return false;

    restoreParametersFromState (state);

    if (state.hasProperty ("bypassed"))
        setBypassed ((bool) state.getProperty ("bypassed"));

    return true;
}

juce::String SorvelProcessingCore::getDisplayName() const { return getName() + " Core"; }
bool SorvelProcessingCore::isSource() const { return getNumInputChannels() == 0; }
bool SorvelProcessingCore::isSink() const { return getNumOutputChannels() == 0; }
bool SorvelProcessingCore::isTapCore() const { return false; }
bool SorvelProcessingCore::isRoutingCore() const { return false; }
int SorvelProcessingCore::getMinimumOutputChannels() const { return 0; }
bool SorvelProcessingCore::supportsFanOut() const { return false; }
void SorvelProcessingCore::setParameterFromNode (const juce::String& id, float value) { setParameterValue (id, value); }
void SorvelProcessingCore::setDelegateNode (std::shared_ptr<SorvelAudioNode>) {}
void SorvelProcessingCore::setDelegateInputNodes (const std::vector<audioengine::graph::Node*>&, uint64_t) {}
void SorvelProcessingCore::releaseDelegateNode() {}
void SorvelProcessingCore::saveAdditionalState (juce::ValueTree&) const {}
void SorvelProcessingCore::loadAdditionalState (const juce::ValueTree&) {}
void SorvelProcessingCore::adoptNodeState (const SorvelAudioNode&) {}
bool SorvelProcessingCore::processesOutOfPlace() const { return false; }

//==============================================================================
SorvelProcessingCore::ProcessingScope::ProcessingScope (SorvelProcessingCore& c) noexcept : core (c)
{
    if (core.changePending.load())
        return;

    core.activeProcessCount.fetch_add (1);

    if (core.changePending.load())
    {
        core.activeProcessCount.fetch_sub (1);
        return;
    }

    entered = true;
}

SorvelProcessingCore::ProcessingScope::~ProcessingScope()
{
    if (entered)
        core.activeProcessCount.fetch_sub (1);
}

SorvelProcessingCore::ScopedStructuralChange::ScopedStructuralChange (SorvelProcessingCore& c)
    : core (c), lock (c.coreMutex)
{
    core.waitForProcessingIdle();
}

SorvelProcessingCore::ScopedStructuralChange::~ScopedStructuralChange()
{
    core.endStructuralChange();
}

void SorvelProcessingCore::endStructuralChange() noexcept
{
    if (changeDepth.fetch_sub (1) == 1)
        changePending.store (false);
}

void SorvelProcessingCore::waitForProcessingIdle()
{
    if (changeDepth.fetch_add (1) != 0)
        return;

    changePending.store (true);

    const auto start = std::chrono::steady_clock::now();
    bool reported = false;

    // A block that is still running must never see a half-made change, so the
    // wait goes on past 500 ms; reaching that point is reported once.
    while (activeProcessCount.load() != 0)
    {
        waitingForBlocks.store (true);

        if (! reported && std::chrono::steady_clock::now() - start > drainAssertAfter)
        {
            jassertfalse;
            reported = true;
        }

        std::this_thread::sleep_until (std::chrono::steady_clock::now() + std::chrono::microseconds (100));
    }

    waitingForBlocks.store (false);
}

//==============================================================================
void SorvelProcessingCore::bindNodeParameters (juce::AudioProcessorValueTreeState* nodeState)
{
    const ScopedStructuralChange change (*this);

    hasParameterLinks = false;
    parameterLinks.clear();
    mappedLinks.clear();

    if (adapter == nullptr || nodeState == nullptr)
        return;

    for (auto* p : dummyProcessor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (ranged == nullptr)
            continue;

        const auto& id = ranged->getParameterID();
        auto* source = nodeState->getRawParameterValue (id);
        auto* destination = adapter->getState().getRawParameterValue (id);

        if (source != nullptr && destination != nullptr)
            parameterLinks.push_back ({ source, destination, ranged });
    }

    hasParameterLinks = ! parameterLinks.empty();
}

void SorvelProcessingCore::bindMappedNodeParameters (juce::AudioProcessorValueTreeState* nodeState,
                                                     const std::vector<SourceParameterMapping>& mappings)
{
    const ScopedStructuralChange change (*this);

    mappedLinks.clear();

    if (adapter != nullptr && nodeState != nullptr)
    {
        for (auto& m : mappings)
        {
            auto* source = nodeState->getRawParameterValue (m.sourceParameterId);
            auto* destination = adapter->getState().getRawParameterValue (m.destParameterId);

            if (source != nullptr && destination != nullptr)
                mappedLinks.push_back ({ source, destination, adapter->getState().getParameter (m.destParameterId),
                                         m.scale, m.offset, m.clampToDestinationRange });
        }
    }

    hasParameterLinks = ! parameterLinks.empty() || ! mappedLinks.empty();
}

void SorvelProcessingCore::updateParametersFromAdapter() noexcept
{
    if (! hasParameterLinks.load())
        return;

    for (auto& link : parameterLinks)
    {
        if (link.source == nullptr || link.destination == nullptr)
            continue;

        const float value = link.source->load();
        link.destination->store (value);

        if (link.parameter != nullptr)
            link.parameter->setValue (link.parameter->convertTo0to1 (value));
    }

    for (auto& link : mappedLinks)
    {
        if (link.source == nullptr || link.destination == nullptr)
            continue;

        float value = link.source->load() * link.scale + link.offset;

        if (link.clampToRange && link.parameter != nullptr)
        {
            const auto& range = link.parameter->getNormalisableRange();
            value = juce::jlimit (juce::jmin (range.start, range.end), juce::jmax (range.start, range.end), value);
        }

        link.destination->store (value);

        if (link.parameter != nullptr)
            link.parameter->setValue (link.parameter->convertTo0to1 (value));
    }
}

//==============================================================================
juce::ValueTree SorvelProcessingCore::getStateWithNodeId() const
{
    juce::ValueTree tree (juce::Identifier (getName() + "Core"));
    tree.setProperty ("nodeId", (int) nodeId, nullptr);

    if (adapter != nullptr)
    {
        for (auto* p : dummyProcessor->getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                if (auto* raw = adapter->getState().getRawParameterValue (ranged->getParameterID()))
                    tree.setProperty (ranged->getParameterID(), (double) raw->load(), nullptr);
            }
        }
    }

    saveAdditionalState (tree);
    return tree;
}

bool SorvelProcessingCore::restoreParametersFromState (const juce::ValueTree& state)
{
    if (adapter != nullptr)
    {
        for (auto* p : dummyProcessor->getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                const juce::Identifier id (ranged->getParameterID());

                if (state.hasProperty (id))
                    adapter->setParameterValue (ranged->getParameterID(), (float) state.getProperty (id));
            }
        }
    }

    loadAdditionalState (state);
    return true;
}

//==============================================================================
void SorvelProcessingCore::storePrepareSettings (double rate, int size)
{
    sampleRate = rate;
    blockSize = size;
    smoothedParameters.prepare (rate, size);
    prepared = true;
}

void SorvelProcessingCore::markAsNotPrepared() noexcept
{
    prepared = false;
    sampleRate = 0.0;
    blockSize = 0;
}

std::atomic<float>* SorvelProcessingCore::getRawParameterValue (const juce::String& id) const
{
    return adapter != nullptr ? adapter->getState().getRawParameterValue (id) : nullptr;
}

float SorvelProcessingCore::getSmoothedValue (const juce::String& id) const noexcept
{
    return smoothedParameters.getCurrentValue (SmoothedParameterManager::keyFor (id));
}

} // namespace SorvelNodes
