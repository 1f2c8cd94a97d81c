#include "SorvelChannelConverterNode.h"

#include <sorvel_core/utils/RunMode.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
using sorvel::threading::WeakRefDispatchHelper;

using ConverterP = SorvelChannelConverterParameters;
const juce::String inputId (ConverterP::inputId), outputId (ConverterP::outputId), modeId (ConverterP::modeId);
constexpr int quiesceTimeoutMs = 2000;

int clampChannels (int n) { return ConverterP::clampChannels (n); }

bool isConverterDispatchThread()
{
    return WeakRefDispatchHelper::isCurrentThreadDispatchTarget();
}
} // namespace

SorvelAudioNode::ParameterLayout SorvelChannelConverterNode::createParameterLayout()
{
    return ConverterP::createNodeLayout();
}

SorvelChannelConverterNode::SorvelChannelConverterNode (int32_t id, int in, int out)
    : SorvelAudioNode (id, "ChannelConverter", createParameterLayout(), false),
      quiesceState (std::make_shared<WeakRefDispatchHelper::QuiesceState>())
{
    juce::WeakReference<SorvelChannelConverterNode> anchor (this); // the weak-reference master exists before any post

    const int i = clampChannels (in), o = clampChannels (out);
    fetchRawPointers();
    inputChannels = i;
    outputChannels = o;
    lastSeenInputs = (float) i;
    lastSeenOutputs = (float) o;

    if (getInputChannels() != i)
    {
        inputChannels = i;
        setParameterValue (inputId, (float) i);

        if (! userMatrix)
            scheduleMatrixUpdate (i, o, (int) lastSeenMode, false);

        scheduleTopologyNotification();
    }

    // The counts are current: the parameter below writes o, and the matrix is
    // published right after.
    inputChannels = i;
    setOutputChannels (o);
    converter.setMatrix (SorvelDSP::SparseMatrix::createConversion (i, o, 0));
    setProcessingChannels (o);

    audioThreadChanges = std::make_unique<sorvel::MessageThreadRequest> ([this] { applyAudioThreadChanges(); });
}

void SorvelChannelConverterNode::applyAudioThreadChanges()
{
    if (matrixChangeSeen.exchange (false) && ! userMatrix)
        scheduleMatrixUpdate (inputChannels, outputChannels, rawMode(), false);

    if (topologyChangeSeen.exchange (false))
        scheduleTopologyNotification();
}

SorvelChannelConverterNode::~SorvelChannelConverterNode()
{
    audioThreadChanges.reset();
    quiesceState->isBeingDestroyed = true;
    matrixUpdatePending = false;
    topologyNotificationPending = false;

    if (! isConverterDispatchThread() && ! sorvel::isUiTestModeEnabled())
    {
        std::unique_lock<std::mutex> lock (quiesceState->mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (quiesceTimeoutMs);

        if (! WeakRefDispatchHelper::cvWaitUntilInFlightZero (*quiesceState, lock, deadline))
            jassertfalse; // a message-thread task is still running; it will skip its body
    }

    masterReference.clear();
}

void SorvelChannelConverterNode::fetchRawPointers()
{
    rawInputChannels = getRawParameterValue (inputId);
    rawOutputChannels = getRawParameterValue (outputId);
    rawMonoDownmixMode = getRawParameterValue (modeId);
}

int SorvelChannelConverterNode::getInputChannels() const noexcept
{
    return rawInputChannels != nullptr ? clampChannels ((int) rawInputChannels->load()) : inputChannels.load();
}

int SorvelChannelConverterNode::getOutputChannels() const noexcept
{
    return rawOutputChannels != nullptr ? clampChannels ((int) rawOutputChannels->load()) : outputChannels.load();
}

int SorvelChannelConverterNode::rawMode() const noexcept
{
    return rawMonoDownmixMode != nullptr ? (int) rawMonoDownmixMode->load() : (int) lastSeenMode;
}

void SorvelChannelConverterNode::setInputChannels (int n)
{
    const int c = clampChannels (n);

    if (c == getInputChannels())
        return;

    inputChannels = c;
    setParameterValue (inputId, (float) c);

    if (! userMatrix)
        scheduleMatrixUpdate (c, outputChannels, (int) lastSeenMode, false);

    scheduleTopologyNotification();
}

void SorvelChannelConverterNode::setOutputChannels (int n)
{
    const int c = clampChannels (n);

    if (c == getOutputChannels())
        return;

    outputChannels = c;
    setParameterValue (outputId, (float) c);
    setDynamicChannelCountOnMessageThread (c);

    if (! userMatrix)
        scheduleMatrixUpdate (inputChannels, c, (int) lastSeenMode, false);

    scheduleTopologyNotification();
}

void SorvelChannelConverterNode::setMixMatrix (const SorvelDSP::SparseMatrix& matrix)
{
    const std::lock_guard<std::mutex> lock (matrixMutex);
    matrixUpdatePending = false;
    userMatrix = true;
    converter.setMatrix (matrix);
}

//==============================================================================
void SorvelChannelConverterNode::scheduleMatrixUpdate (int inputs, int outputs, int mode, bool notify)
{
    if (loadingState)
        return;

    pendingInputs = inputs;
    pendingOutputs = outputs;
    pendingMode = mode;

    bool expected = false;
    if (! matrixUpdatePending.compare_exchange_strong (expected, true))
        return; // the queued task will use the newest pending arguments

    const bool posted = WeakRefDispatchHelper::postWeakRefAsync (this, quiesceState, [notify] (SorvelChannelConverterNode& node)
    {
        const std::lock_guard<std::mutex> lock (node.matrixMutex);

        if (! node.userMatrix && node.matrixUpdatePending)
        {
            node.converter.setMatrix (SorvelDSP::SparseMatrix::createConversion (node.pendingInputs, node.pendingOutputs, node.pendingMode));
            node.matrixUpdatePending = false;

            if (notify)
                node.scheduleTopologyNotification();
        }
    });

    if (! posted)
        matrixUpdatePending = false;
}

void SorvelChannelConverterNode::scheduleTopologyNotification()
{
    if (graphServices == nullptr || graphServices->isShuttingDown() || graphServices->isEditlessSession())
        return;

    bool expected = false;
    if (! topologyNotificationPending.compare_exchange_strong (expected, true))
        return;

    const bool posted = WeakRefDispatchHelper::postWeakRefAsync (this, quiesceState, [] (SorvelChannelConverterNode& node)
    {
        node.setProcessingChannels (node.outputChannels);

        if (node.graphServices != nullptr)
            node.graphServices->requestGraphRebuild ([] (bool) {});

        node.topologyNotificationPending = false;
    });

    if (! posted)
        topologyNotificationPending = false;
}

void SorvelChannelConverterNode::setDynamicChannelCountOnMessageThread (int count)
{
    if (isConverterDispatchThread())
    {
        setProcessingChannels (count);
        return;
    }

    WeakRefDispatchHelper::postWeakRefAsync (this, quiesceState, [count] (SorvelChannelConverterNode& node)
    {
        node.setProcessingChannels (count);
    });
}

//==============================================================================
juce::String SorvelChannelConverterNode::getConversionName() const
{
    const int in = inputChannels, out = outputChannels;

    if (in == 1 && out == 1) return "Mono Pass-through";
    if (in == 1 && out == 2) return "Mono to Stereo";
    if (in == 2 && out == 2) return "Stereo Pass-through";
    if (in == 2 && out == 1) return "Stereo to Mono";
    if (in == 6 && out == 2) return "5.1 to Stereo";
    if (in == 4 && out == 2) return "Quad to Stereo";
    return juce::String (in) + " to " + juce::String (out);
}

juce::ValueTree SorvelChannelConverterNode::saveState() const
{
    auto tree = SorvelAudioNode::saveState();
    tree.setProperty ("channelConverterVersion", 3, nullptr);
    tree.setProperty ("inputChannels", getInputChannels(), nullptr);
    tree.setProperty ("outputChannels", getOutputChannels(), nullptr);
    tree.setProperty ("monoDownmixMode", rawMode(), nullptr);

    if (userMatrix)
    {
        const auto matrix = converter.getMatrix();

        if (! matrix.isEmpty())
        {
            tree.appendChild (matrix.toValueTree(), nullptr);
            tree.setProperty ("userCustomMatrix", true, nullptr);
        }
    }

    return tree;
}

bool SorvelChannelConverterNode::loadState (const juce::ValueTree& state)
{
    const bool hasCounts = state.hasProperty ("inputChannels") || state.hasProperty ("outputChannels");
    int i = inputChannels, o = outputChannels;

    if (hasCounts)
    {
        i = state.getProperty ("inputChannels", inputChannels.load());
        o = state.getProperty ("outputChannels", outputChannels.load());
        inputChannels = clampChannels (i);
        outputChannels = clampChannels (o);
    }

    if (! SorvelAudioNode::loadState (state))
        return false;

    if (! hasCounts)
    {
        i = rawInputChannels != nullptr ? (int) rawInputChannels->load() : inputChannels.load();
        o = rawOutputChannels != nullptr ? (int) rawOutputChannels->load() : outputChannels.load();
    }

    const int m = state.getProperty ("monoDownmixMode", 0);
    lastSeenMode = (float) m;
    setParameterValue (modeId, (float) m);

    const auto defaultMatrix = SorvelDSP::SparseMatrix::createConversion (i, o, m);
    auto result = defaultMatrix;
    bool isUser = false;

    const auto matrixTree = state.getChildWithName ("MatrixData");

    if (matrixTree.isValid())
    {
        SorvelDSP::SparseMatrix loaded;
        loaded.fromValueTree (matrixTree);
        const bool savedAsUser = state.getProperty ("userCustomMatrix", false);

        bool fits = true;
        for (auto& c : loaded.getCells())
            fits = fits && c.in < i && c.out < o;

        // A matrix that no longer fits the restored counts falls back to the default.
        if (fits && (savedAsUser || ! loaded.isEquivalentTo (defaultMatrix)))
        {
            result = loaded;
            isUser = true;
        }
    }

    userMatrix = isUser;
    loadingState = true;
    setInputChannels (i);
    setOutputChannels (o);
    loadingState = false;

    if (isUser)
    {
        const std::lock_guard<std::mutex> lock (matrixMutex);
        matrixUpdatePending = false;
        userMatrix = true;
        converter.setMatrix (result);
    }
    else
    {
        converter.setMatrix (result);
    }

    flushPendingParameterChangesForRender();
    return true;
}

void SorvelChannelConverterNode::flushPendingParameterChangesForRender()
{
    fetchRawPointers();

    if (rawInputChannels != nullptr)  lastSeenInputs = rawInputChannels->load();
    if (rawOutputChannels != nullptr) lastSeenOutputs = rawOutputChannels->load();
    lastSeenMode = (float) rawMode();

    inputChannels = getInputChannels();
    outputChannels = getOutputChannels();
    setProcessingChannels (outputChannels);
}

uint64_t SorvelChannelConverterNode::computeParameterHash() const
{
    auto h = SorvelAudioNode::computeParameterHash();
    h = combineParameterHash (h, (uint64_t) getInputChannels());
    h = combineParameterHash (h, (uint64_t) getOutputChannels());

    auto cells = converter.getMatrix().getCells();
    std::sort (cells.begin(), cells.end(), [] (auto& a, auto& b) { return a.out != b.out ? a.out < b.out : a.in < b.in; });

    h = combineParameterHash (h, (uint64_t) cells.size());

    for (auto& c : cells)
    {
        h = combineParameterHash (h, c.in);
        h = combineParameterHash (h, c.out);
        h = combineParameterHash (h, (uint64_t) (int64_t) std::lround (c.gain * 10000.0f));
    }

    return h;
}

SorvelAudioNode::MacroParamInfo SorvelChannelConverterNode::classifyParameter (const juce::String& id) const
{
    if (id == inputId || id == outputId)
        return { MacroParamInfo::Unclassified, MacroParamInfo::Blocked };

    return { MacroParamInfo::Unclassified, MacroParamInfo::RenderOnly };
}

bool SorvelChannelConverterNode::prepareProcessing (double sampleRate, int blockSize)
{
    preparedSampleRate = sampleRate;
    preparedBlockSize = blockSize;

    if (sampleRate <= 0.0 || blockSize < 1)
        return false;

    fetchRawPointers();
    if (rawInputChannels != nullptr)  lastSeenInputs = rawInputChannels->load();
    if (rawOutputChannels != nullptr) lastSeenOutputs = rawOutputChannels->load();

    inputChannels = getInputChannels();
    outputChannels = getOutputChannels();

    if (inputScratch.getNumChannels() != inputChannels || inputScratch.getNumSamples() != blockSize)
        inputScratch.setSize (inputChannels, blockSize);

    if (outputScratch.getNumChannels() != outputChannels || outputScratch.getNumSamples() != blockSize)
        outputScratch.setSize (outputChannels, blockSize);

    if (! converter.hasMatrix())
        converter.setMatrix (SorvelDSP::SparseMatrix::createConversion (inputChannels, outputChannels, rawMode()));

    return true;
}

audioengine::graph::NodeProperties SorvelChannelConverterNode::getNodeProperties()
{
    auto props = SorvelAudioNode::getNodeProperties();
    props.numberOfChannels = juce::jmax (getInputChannels(), getOutputChannels());
    return props;
}

void SorvelChannelConverterNode::process (ProcessContext& context)
{
    auto& block = context.buffers.audio;
    const int n = (int) block.getNumChannels();
    const int m = (int) block.getNumFrames();

    // Live watch of the count and mode parameters: changes are only requested
    // here; the message thread rebuilds the matrix and the graph.
    if (rawInputChannels != nullptr && rawOutputChannels != nullptr)
    {
        const int a = (int) rawInputChannels->load();
        const int b = (int) rawOutputChannels->load();
        const float mode = (float) rawMode();
        const bool countsChanged = a != (int) lastSeenInputs || b != (int) lastSeenOutputs;

        // Only flags are raised here: the message thread picks them up
        // (audioThreadChanges), so this thread never allocates or posts.
        if (countsChanged)
        {
            lastSeenInputs = (float) a;
            lastSeenOutputs = (float) b;
            if (a >= 1 && a <= maxChannels) inputChannels = a;
            if (b >= 1 && b <= maxChannels) outputChannels = b;

            if (! userMatrix)
                matrixChangeSeen = true;

            topologyChangeSeen = true;
            audioThreadChanges->raise();
        }

        if (mode != lastSeenMode)
        {
            lastSeenMode = mode;

            if (! countsChanged && ! userMatrix)
            {
                matrixChangeSeen = true;
                audioThreadChanges->raise();
            }
        }
    }

    if (! copyInputOrClear (block))
        return;

    applyPendingBypassChanges();

    if (isBypassed())
    {
        for (int c = inputChannels; c < n; ++c)
            std::fill_n (block.getChannel ((uint32_t) c), m, 0.0f);

        requestStateReset();
        return;
    }

    if (n == 0 || m == 0)
    {
        block.clear();
        return;
    }

    const int k = juce::jmin (n, inputScratch.getNumChannels());
    const int o = juce::jmin (outputScratch.getNumChannels(), outputChannels.load());
    const int s = juce::jmin (inputScratch.getNumSamples(), m);

    if (k == 0 || o == 0 || s == 0)
        return;

    for (int c = 0; c < k; ++c)
        inputScratch.copyFrom (c, 0, block.getChannel ((uint32_t) c), s);

    converter.process (inputScratch, outputScratch, s);

    const int written = juce::jmin (o, n);

    for (int c = 0; c < written; ++c)
        std::copy_n (outputScratch.getReadPointer (c), s, block.getChannel ((uint32_t) c));

    for (int c = written; c < n; ++c)
        std::fill_n (block.getChannel ((uint32_t) c), s, 0.0f);
}

} // namespace SorvelNodes
