#include "SorvelPannerNode.h"

#include <sorvel_core/utils/MessageThreadRequest.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
using PannerP = SorvelPannerParameters;

const char* const snapshotIds[] = { PannerP::panXId, PannerP::panYId, PannerP::panZId, PannerP::layoutVariantId, PannerP::lfeSendId, PannerP::panningLawId, PannerP::panningModeId, PannerP::spreadId, PannerP::centerPercentId };
const float snapshotDefaults[] = { 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.5f };

// Smoothed parameters: id, kind, initial value.
struct SmoothedSpec { const char* id; int kind; float initial; };
const SmoothedSpec smoothedSpecs[] = { { PannerP::panXId, 10, 0.5f }, { PannerP::panYId, 10, 0.5f }, { PannerP::panZId, 11, 0.0f },
                                       { PannerP::lfeSendId, 9, 0.0f }, { PannerP::spreadId, 9, 1.0f }, { PannerP::centerPercentId, 9, 0.5f } };
enum SmoothedIndex { SmX = 0, SmY, SmZ, SmLfe, SmSpread, SmCentre };

constexpr float positionEpsilon = 1.0e-4f;

int roundClamp (float v, int lo, int hi) { return juce::jlimit (lo, hi, (int) std::lround (v)); }

float downmixWeight (int role)
{
    switch (role)
    {
        case SorvelPannerNode::FrontLeft: case SorvelPannerNode::FrontRight: case SorvelPannerNode::Centre: return 1.0f;
        case SorvelPannerNode::LFE: return 0.0f;
        default: return 0.7071f;
    }
}
} // namespace

//==============================================================================
SorvelAudioNode::ParameterLayout SorvelPannerNode::createParameterLayout()
{
    return SorvelPannerParameters::createLayout();
}

SorvelPannerNode::SorvelPannerNode (int32_t id)
    : SorvelAudioNode (id, "Panner", createParameterLayout(), false)
{
    juce::WeakReference<SorvelPannerNode> anchor (this); // the weak-reference master exists before any post

    setSize ({ 200.0, 200.0 });

    for (int i = 0; i < SnapCount; ++i)
        renderSnapshot[(size_t) i].store (snapshotDefaults[i]);

    for (size_t i = 0; i < smootherKeys.size(); ++i)
    {
        smootherKeys[i] = SmoothedParameterManager::keyFor (smoothedSpecs[i].id);
        smoothers.addParameter (smoothedSpecs[i].id, smoothedSpecs[i].kind, smoothedSpecs[i].initial);
    }

    dispatcher = std::make_unique<PanPositionDispatcher> (*this);
    topologyRequest = std::make_unique<sorvel::MessageThreadRequest> ([this] { applyTopologyChange(); });
    fetchRawParameters();
    setProcessingChannels (layoutChannelCount (getOutputLayout()));
    cachedLayoutChannels = layoutChannelCount (getOutputLayout());
}

SorvelPannerNode::~SorvelPannerNode()
{
    topologyRequest.reset();
    dispatcher->cancelPendingUpdate();
    masterReference.clear();
}

void SorvelPannerNode::fetchRawParameters()
{
    for (int i = 0; i < SnapCount; ++i)
        rawParameters[(size_t) i] = getRawParameterValue (snapshotIds[i]);

    outputLayoutRaw.store (getRawParameterValue (PannerP::outputLayoutId), std::memory_order_release);
}

float SorvelPannerNode::rawOrSnapshot (int index) const
{
    if (auto* raw = rawParameters[(size_t) index])
        return raw->load();

    return renderSnapshot[(size_t) index].load();
}

//==============================================================================
juce::Point<float> SorvelPannerNode::getPanPosition() const { return { rawOrSnapshot (SnapX), rawOrSnapshot (SnapY) }; }
float SorvelPannerNode::getHeightPosition() const { return rawOrSnapshot (SnapZ); }
float SorvelPannerNode::getLfeSendAmount() const { return rawOrSnapshot (SnapLfe); }
int SorvelPannerNode::getPanningMode() const { return roundClamp (rawOrSnapshot (SnapMode), 0, 1); }
int SorvelPannerNode::getPanningLaw() const { return roundClamp (rawOrSnapshot (SnapLaw), 0, 3); }
int SorvelPannerNode::getLayoutVariant() const { return roundClamp (rawOrSnapshot (SnapVariant), 0, 3); }

int SorvelPannerNode::getOutputLayout() const
{
    // Looked up once: a lookup by name builds a string, and the audio thread
    // asks for the layout every block.
    auto* raw = outputLayoutRaw.load (std::memory_order_acquire);

    if (raw == nullptr)
    {
        raw = getRawParameterValue (PannerP::outputLayoutId);
        outputLayoutRaw.store (raw, std::memory_order_release);
    }

    return raw != nullptr ? juce::jlimit (0, 5, (int) raw->load()) : 0;
}

bool SorvelPannerNode::currentLayoutHasLfe() const
{
    const auto& row = findLayoutRow (getOutputLayout(), layoutVariant);

    for (int i = 0; i < row.numChannels; ++i)
        if (row.roles[(size_t) i] == LFE)
            return true;

    return false;
}

int SorvelPannerNode::getNumOutputChannels() const
{
    return outputLayoutRaw.load (std::memory_order_acquire) != nullptr ? layoutChannelCount (getOutputLayout()) : 2;
}

audioengine::graph::NodeProperties SorvelPannerNode::getNodeProperties()
{
    auto props = SorvelAudioNode::getNodeProperties();
    props.numberOfChannels = getNumOutputChannels();
    return props;
}

//==============================================================================
void SorvelPannerNode::setPanPosition (float x, float y, bool notify)
{
    setPanPosition3D ({ x, y }, height, notify);
}

void SorvelPannerNode::setPanHeight (float h, bool notify)
{
    setPanPosition3D (position, h, notify);
}

void SorvelPannerNode::setPanPosition3D (juce::Point<float> p, float h, bool notify)
{
    const float x = juce::jlimit (0.0f, 1.0f, p.x), y = juce::jlimit (0.0f, 1.0f, p.y);
    h = juce::jlimit (0.0f, 1.0f, h);

    if (std::abs (x - position.x) > positionEpsilon || std::abs (y - position.y) > positionEpsilon)
    {
        position = { x, y };
        setParameterValue (PannerP::panXId, x);
        setParameterValue (PannerP::panYId, y);
        renderSnapshot[SnapX].store (x);
        renderSnapshot[SnapY].store (y);
    }

    if (std::abs (h - height) > positionEpsilon)
    {
        height = h;
        setParameterValue (PannerP::panZId, h);
        renderSnapshot[SnapZ].store (h);
    }

    if (notify)
        notifyPosition();
}

void SorvelPannerNode::setLfeSend (float amount, bool notify)
{
    amount = juce::jlimit (0.0f, 1.0f, amount);

    if (std::abs (amount - lfeSendAmount) <= positionEpsilon)
        return;

    lfeSendAmount = amount;
    setParameterValue (PannerP::lfeSendId, amount);
    renderSnapshot[SnapLfe].store (amount);

    if (notify)
        notifyPosition();
}

void SorvelPannerNode::setLayoutVariant (int variant)
{
    variant = juce::jlimit (0, 3, variant);

    if (variant == layoutVariant)
        return;

    setParameterValue (PannerP::layoutVariantId, (float) variant);
    layoutVariant = variant;
    renderSnapshot[SnapVariant].store ((float) variant);
    notifyPosition();
}

void SorvelPannerNode::setPanningLaw (int law)
{
    if (law == panningLaw)
        return;

    panningLaw = law;
    setParameterValue (PannerP::panningLawId, (float) law);
    renderSnapshot[SnapLaw].store ((float) law);
}

void SorvelPannerNode::setPanningMode (int mode)
{
    if (mode == panningMode)
        return;

    panningMode = mode;
    setParameterValue (PannerP::panningModeId, (float) mode);
    renderSnapshot[SnapMode].store ((float) mode);
}

void SorvelPannerNode::addPanListener (PanPositionListener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere (listener);
}

void SorvelPannerNode::removePanListener (PanPositionListener* listener)
{
    if (listener != nullptr)
        listeners.removeFirstMatchingValue (listener);
}

void SorvelPannerNode::notifyPosition()
{
    if (onPanPositionChanged != nullptr)
        onPanPositionChanged (position, height);

    const auto snapshot = listeners;

    for (auto* l : snapshot)
        if (listeners.contains (l))
            l->panPositionChanged (position, height);
}

void SorvelPannerNode::PanPositionDispatcher::handleAsyncUpdate()
{
    if (! pending.exchange (false))
        return;

    node.position = { node.renderSnapshot[SnapX].load(), node.renderSnapshot[SnapY].load() };
    node.height = node.renderSnapshot[SnapZ].load();
    node.lfeSendAmount = node.renderSnapshot[SnapLfe].load();
    node.panningLaw = roundClamp (node.renderSnapshot[SnapLaw].load(), 0, 3);
    node.panningMode = roundClamp (node.renderSnapshot[SnapMode].load(), 0, 1);
    node.layoutVariant = roundClamp (node.renderSnapshot[SnapVariant].load(), 0, 3);
    node.notifyPosition();
}

void SorvelPannerNode::scheduleTopologyNotification() noexcept
{
    topologyRequest->raise();
}

void SorvelPannerNode::applyTopologyChange()
{
    if (graphServices != nullptr && (graphServices->isShuttingDown() || graphServices->isEditlessSession()))
        return;

    setProcessingChannels (layoutChannelCount (getOutputLayout()));

    if (graphServices != nullptr)
        graphServices->requestGraphRebuild ([] (bool) {});
}

//==============================================================================
juce::ValueTree SorvelPannerNode::saveState() const
{
    auto tree = SorvelAudioNode::saveState();
    tree.setProperty ("stateVersion", 3, nullptr);
    return tree;
}

bool SorvelPannerNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    fetchRawParameters();
    stateVersion = (int) state.getProperty ("stateVersion", 1);

    position = { getParameterValue (PannerP::panXId), getParameterValue (PannerP::panYId) };
    height = juce::jlimit (0.0f, 1.0f, getParameterValue (PannerP::panZId));
    lfeSendAmount = juce::jlimit (0.0f, 1.0f, getParameterValue (PannerP::lfeSendId));

    int variant = (int) std::lround (getParameterValue (PannerP::layoutVariantId));

    if (stateVersion.load() < 2 && variant == 2)
    {
        variant = LfeLast;
        setParameterValue (PannerP::layoutVariantId, (float) variant);
    }

    layoutVariant = juce::jlimit (0, 3, variant);
    panningLaw = roundClamp (getParameterValue (PannerP::panningLawId), 0, 3);
    panningMode = roundClamp (getParameterValue (PannerP::panningModeId), 0, 1);

    for (int i = 0; i < SnapCount; ++i)
        if (auto* raw = rawParameters[(size_t) i])
            renderSnapshot[(size_t) i].store (raw->load());

    notifyPosition();
    postSnapshotToSmoothers (true);
    setProcessingChannels (layoutChannelCount (getOutputLayout()));
    return true;
}

void SorvelPannerNode::postSnapshotToSmoothers (bool snap)
{
    const float values[] = { renderSnapshot[SnapX].load(), renderSnapshot[SnapY].load(), renderSnapshot[SnapZ].load(),
                             renderSnapshot[SnapLfe].load(), renderSnapshot[SnapSpread].load(), renderSnapshot[SnapCentre].load() };

    for (size_t i = 0; i < smootherKeys.size(); ++i)
        smoothers.setParameterValue (smootherKeys[i], values[i], snap);
}

void SorvelPannerNode::flushPendingParameterChangesForRender()
{
    SorvelAudioNode::flushPendingParameterChangesForRender();

    if (getParameterAdapter() == nullptr)
        return;

    for (size_t i = 0; i < smootherKeys.size(); ++i)
        smoothers.setParameterValue (smootherKeys[i], getParameterValue (smoothedSpecs[i].id), true);
}

void SorvelPannerNode::onParametersUpdatedForRender()
{
    fetchRawParameters();
}

SorvelAudioNode::MacroParamInfo SorvelPannerNode::classifyParameter (const juce::String& id) const
{
    for (auto* rt : { PannerP::panXId, PannerP::panYId, PannerP::panZId, PannerP::spreadId, PannerP::lfeSendId, PannerP::centerPercentId })
        if (id == rt)
            return { MacroParamInfo::Bindable, MacroParamInfo::RtSafe };

    for (auto* blocked : { PannerP::outputLayoutId, PannerP::panningModeId, PannerP::panningLawId, PannerP::layoutVariantId })
        if (id == blocked)
            return { MacroParamInfo::Unclassified, MacroParamInfo::Blocked };

    return SorvelAudioNode::classifyParameter (id);
}

bool SorvelPannerNode::prepareProcessing (double sampleRate, int blockSize)
{
    fetchRawParameters();

    for (auto index : { SnapX, SnapY, SnapZ, SnapLfe, SnapSpread, SnapCentre })
        if (auto* raw = rawParameters[(size_t) index])
            renderSnapshot[(size_t) index].store (raw->load());

    for (auto index : { SnapVariant, SnapLaw })
        if (auto* raw = rawParameters[(size_t) index])
            renderSnapshot[(size_t) index].store ((float) roundClamp (raw->load(), 0, 3));

    const int channels = juce::jmax (2, getProcessingChannels());
    setProcessingChannels (channels);
    activeInputChannels = channels;
    cachedLayoutChannels = channels;

    const int frames = juce::jmax (8192, 2 * blockSize);
    inputCopy.setSize (maxChannels, frames, false, false, true);
    renderScratch.setSize (maxChannels, frames, false, false, true);

    smoothers.prepare (sampleRate, blockSize);
    postSnapshotToSmoothers (true);
    return true;
}

//==============================================================================
void SorvelPannerNode::process (ProcessContext& context)
{
    auto& out = context.buffers.audio;
    const int numSamples = (int) juce::jmin (context.numSamples, out.getNumFrames());

    if (out.getNumChannels() == 0 || numSamples == 0)
        return;

    const int outChannels = juce::jmin ((int) out.getNumChannels(), (int) maxChannels);
    int n = 0;

    auto copyFrom = [&] (const audioengine::buffer::ChannelArrayView<float>& source)
    {
        const int channels = juce::jmin ((int) source.getNumChannels(), (int) out.getNumChannels(), (int) maxChannels);
        const int frames = juce::jmin ((int) source.getNumFrames(), numSamples);

        if (channels == 0 || frames == 0)
            return 0;

        renderScratch.setSize (outChannels, numSamples, false, false, true);

        for (int c = 0; c < channels; ++c)
        {
            renderScratch.copyFrom (c, 0, source.getChannel ((uint32_t) c), frames);
            if (frames < numSamples)
                renderScratch.clear (c, frames, numSamples - frames);
        }

        return channels;
    };

    {
        const PublishedInputs inputs (*this);

        for (auto* input : inputs.get())
        {
            if (! input->hasProcessed())
                continue;

            n = copyFrom (input->getProcessedOutput().audio);
            if (n > 0)
                break;
        }
    }

    if (n == 0)
        n = copyFrom (out);

    if (n == 0)
    {
        out.clear();
        activeInputChannels = 0;
        cachedLayoutChannels = 0;
        return;
    }

    renderScratch.setSize (outChannels, numSamples, false, false, true);
    for (int c = n; c < outChannels; ++c)
        renderScratch.clear (c, 0, numSamples);

    const float x0 = renderSnapshot[SnapX].load(), y0 = renderSnapshot[SnapY].load(), z0 = renderSnapshot[SnapZ].load();
    activeInputChannels = n;
    applyPendingBypassChanges();

    out.clear();

    if (isBypassed())
    {
        for (int c = 0; c < juce::jmin (outChannels, n); ++c)
            std::copy_n (renderScratch.getReadPointer (c), numSamples, out.getChannel ((uint32_t) c));
        return;
    }

    processAudioBuffer (renderScratch);

    if (std::abs (renderSnapshot[SnapX].load() - x0) > positionEpsilon
        || std::abs (renderSnapshot[SnapY].load() - y0) > positionEpsilon
        || std::abs (renderSnapshot[SnapZ].load() - z0) > positionEpsilon)
    {
        dispatcher->pending = true;
        dispatcher->triggerAsyncUpdate();
    }

    for (int c = 0; c < outChannels; ++c)
        std::copy_n (renderScratch.getReadPointer (c), numSamples, out.getChannel ((uint32_t) c));
}

void SorvelPannerNode::processAudioBuffer (juce::AudioBuffer<float>& buffer)
{
    if (isBypassed())
        return;

    const int bufferChannels = buffer.getNumChannels();
    const int numOutputs = juce::jmin (bufferChannels, (int) maxChannels);
    const int numSamples = buffer.getNumSamples();

    if (bufferChannels < 1 || numSamples < 1)
        return;

    const int active = activeInputChannels.load();
    int numInputs;

    if (bufferChannels < active)
    {
        numInputs = juce::jmin (bufferChannels, (int) maxChannels);
    }
    else
    {
        if (active < 1)
            return;
        numInputs = juce::jmin (active, (int) maxChannels);
    }

    const int layout = getOutputLayout();
    const int layoutChannels = layoutChannelCount (layout);

    if (layoutChannels != cachedLayoutChannels.load())
    {
        cachedLayoutChannels = layoutChannels;

        if (graphServices == nullptr || ! (graphServices->isShuttingDown() || graphServices->isEditlessSession()))
            scheduleTopologyNotification();
    }

    const int variant = rawParameters[SnapVariant] != nullptr ? roundClamp (rawParameters[SnapVariant]->load(), 0, 3)
                                                              : roundClamp (renderSnapshot[SnapVariant].load(), 0, 3);
    renderSnapshot[SnapVariant].store ((float) variant);
    const auto& outputRow = findLayoutRow (layout, variant);

    bool outputHasLfe = false;
    for (int i = 0; i < outputRow.numChannels; ++i)
        outputHasLfe = outputHasLfe || outputRow.roles[(size_t) i] == LFE;

    const SnapshotIndex smoothedIndices[] = { SnapX, SnapY, SnapZ, SnapLfe, SnapSpread, SnapCentre };

    for (size_t i = 0; i < smootherKeys.size(); ++i)
    {
        const auto index = smoothedIndices[i];

        if (auto* raw = rawParameters[(size_t) index])
            renderSnapshot[(size_t) index].store (raw->load());

        smoothers.setParameterValue (smootherKeys[i], juce::jlimit (0.0f, 1.0f, renderSnapshot[(size_t) index].load()), false);
    }

    smoothers.syncPendingTargets();

    const int law = rawParameters[SnapLaw] != nullptr ? roundClamp (rawParameters[SnapLaw]->load(), 0, 3) : roundClamp (renderSnapshot[SnapLaw].load(), 0, 3);
    const int mode = rawParameters[SnapMode] != nullptr ? roundClamp (rawParameters[SnapMode]->load(), 0, 1) : roundClamp (renderSnapshot[SnapMode].load(), 0, 1);
    renderSnapshot[SnapLaw].store ((float) law);
    renderSnapshot[SnapMode].store ((float) mode);

    inputCopy.setSize (juce::jmax (1, numInputs), numSamples, false, false, true);
    for (int c = 0; c < numInputs; ++c)
        inputCopy.copyFrom (c, 0, buffer, c, 0, numSamples);

    buffer.clear();

    if (mode == Object)
        renderObjectMode (buffer, numInputs, numOutputs, numSamples, layout, outputRow, outputHasLfe, law);
    else
        renderChannelMode (buffer, numInputs, numOutputs, numSamples, layout, variant, outputRow, outputHasLfe, law);

    activeInputChannels = numInputs;
}

void SorvelPannerNode::renderObjectMode (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, int numSamples,
                                         int layout, const LayoutRow& outputRow, bool outputHasLfe, int law)
{
    const auto variant = roundClamp (renderSnapshot[SnapVariant].load(), 0, 3);
    const auto& inputRow = findLayoutRow (layoutForChannelCount (numInputs), variant);

    float weights[maxChannels] {};
    float total = 0.0f;

    for (int i = 0; i < numInputs; ++i)
    {
        weights[i] = downmixWeight (i < inputRow.numChannels ? inputRow.roles[(size_t) i] : None);
        total += weights[i];
    }

    const float scale = total > 0.0f ? 1.0f / total : 0.0f;
    auto* mono = inputCopy.getWritePointer (0);

    for (int j = 0; j < numSamples; ++j)
    {
        float sum = 0.0f;
        for (int i = 0; i < numInputs; ++i)
            sum += weights[i] * inputCopy.getSample (i, j);
        mono[j] = scale * sum;
    }

    const int rowChannels = juce::jmin (numOutputs, outputRow.numChannels);

    for (int start = 0; start < numSamples; start += subBlockSize)
    {
        const int F = juce::jmin (subBlockSize, numSamples - start);
        smoothers.syncPendingTargets();

        auto read = [&] (size_t i) { return juce::jlimit (0.0f, 1.0f, smoothers.getCurrentValue (smootherKeys[i])); };

        bool smoothing = false;
        for (auto key : smootherKeys)
            smoothing = smoothing || smoothers.isSmoothing (key);

        const float sx = read (SmX), sy = read (SmY), sz = read (SmZ), sl = outputHasLfe ? read (SmLfe) : 0.0f, ss = read (SmSpread), sc = read (SmCentre);

        for (auto key : smootherKeys)
            smoothers.skip (key, F);

        const float ex = read (SmX), ey = read (SmY), ez = read (SmZ), el = outputHasLfe ? read (SmLfe) : 0.0f, es = read (SmSpread), ec = read (SmCentre);

        Gains startGains, endGains;
        calculateSpeakerGains (sx, sy, sz, layout, outputRow, law, numOutputs, startGains, sl, sc);
        calculateSpeakerGains (ex, ey, ez, layout, outputRow, law, numOutputs, endGains, el, ec);

        if (ss < 1.0f || es < 1.0f)
        {
            int m = 0;
            for (int o = 0; o < rowChannels; ++o)
                if (outputRow.roles[(size_t) o] != None && outputRow.roles[(size_t) o] != LFE)
                    ++m;

            const float u = m > 0 ? 1.0f / std::sqrt ((float) m) : 0.0f;

            for (int o = 0; o < rowChannels; ++o)
            {
                const int role = outputRow.roles[(size_t) o];
                if (role == None || role == LFE)
                    continue;

                startGains[(size_t) o] = (1.0f - ss) * u + ss * startGains[(size_t) o];
                endGains[(size_t) o] = (1.0f - es) * u + es * endGains[(size_t) o];
            }
        }

        const float d = F >= 2 ? 1.0f / (float) (F - 1) : 0.0f;

        for (int o = 0; o < numOutputs; ++o)
        {
            auto* dest = buffer.getWritePointer (o, start);
            const float g0 = startGains[(size_t) o], g1 = endGains[(size_t) o];

            if (smoothing)
            {
                for (int j = 0; j < F; ++j)
                    dest[j] = mono[start + j] * (g0 + (g1 - g0) * (float) j * d);
            }
            else if (std::abs (g0) > 1.0e-7f)
            {
                for (int j = 0; j < F; ++j)
                    dest[j] = g0 * mono[start + j];
            }
        }
    }
}

void SorvelPannerNode::renderChannelMode (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, int numSamples,
                                          int layout, int variant, const LayoutRow& outputRow, bool outputHasLfe, int law)
{
    const auto& inputRow = findLayoutRow (layoutForChannelCount (numInputs), variant);
    const bool hasHeight = layoutSupportsHeight (layout);
    const float* left = inputCopy.getReadPointer (0);
    const float* right = inputCopy.getReadPointer (juce::jmin (numInputs - 1, 1));

    int lfeIndex = -1;
    for (int o = 0; o < juce::jmin (numOutputs, outputRow.numChannels); ++o)
        if (outputRow.roles[(size_t) o] == LFE) { lfeIndex = o; break; }

    int sourceInputs = 0;
    for (int i = 0; i < numInputs; ++i)
    {
        const int role = i < inputRow.numChannels ? inputRow.roles[(size_t) i] : None;
        if (role != None && role != LFE)
            ++sourceInputs;
    }

    for (int start = 0; start < numSamples; start += subBlockSize)
    {
        const int F = juce::jmin (subBlockSize, numSamples - start);
        smoothers.syncPendingTargets();

        auto read = [&] (size_t i) { return juce::jlimit (0.0f, 1.0f, smoothers.getCurrentValue (smootherKeys[i])); };

        const bool smoothing = smoothers.isSmoothing (smootherKeys[SmX]) || smoothers.isSmoothing (smootherKeys[SmY])
                            || smoothers.isSmoothing (smootherKeys[SmZ]) || smoothers.isSmoothing (smootherKeys[SmLfe]);

        const float sx = read (SmX), sy = read (SmY), sz = read (SmZ), sl = outputHasLfe ? read (SmLfe) : 0.0f;

        for (auto key : smootherKeys)
            smoothers.skip (key, F);

        const float ex = read (SmX), ey = read (SmY), ez = read (SmZ), el = outputHasLfe ? read (SmLfe) : 0.0f;
        const float d = F >= 2 ? 1.0f / (float) (F - 1) : 0.0f;

        if (numInputs > 2)
        {
            ChannelMatrixContext ctx;
            ctx.law = law;
            ctx.outputHasHeight = hasHeight;
            ctx.lfeOutputIndex = lfeIndex;
            ctx.numSourceInputs = sourceInputs;
            ctx.numInputs = numInputs;
            ctx.numOutputs = numOutputs;
            ctx.inputRow = &inputRow;
            ctx.outputRow = &outputRow;

            Matrix startMatrix, endMatrix;
            buildChannelModeMatrix (startMatrix, sx, sz, sl, ctx);

            if (smoothing)
                buildChannelModeMatrix (endMatrix, ex, ez, el, ctx);

            for (int o = 0; o < numOutputs; ++o)
            {
                auto* dest = buffer.getWritePointer (o, start);

                for (int i = 0; i < numInputs; ++i)
                {
                    const float c0 = startMatrix[(size_t) i][(size_t) o];
                    const float c1 = smoothing ? endMatrix[(size_t) i][(size_t) o] : c0;

                    if (std::abs (c0) <= 1.0e-7f && std::abs (c1) <= 1.0e-7f)
                        continue;

                    const float* src = inputCopy.getReadPointer (i, start);

                    for (int j = 0; j < F; ++j)
                        dest[j] += (smoothing ? c0 + (c1 - c0) * (float) j * d : c0) * src[j];
                }
            }

            continue;
        }

        Gains startLeft, startRight, endLeft, endRight;
        calculateChannelPanningGains (sx, sy, numInputs, numOutputs, outputRow, law, startLeft, startRight, sl);
        calculateChannelPanningGains (ex, ey, numInputs, numOutputs, outputRow, law, endLeft, endRight, el);

        if (hasHeight)
        {
            applyHeightToGains (startLeft, sz, outputRow, numOutputs);
            applyHeightToGains (startRight, sz, outputRow, numOutputs);
            applyHeightToGains (endLeft, ez, outputRow, numOutputs);
            applyHeightToGains (endRight, ez, outputRow, numOutputs);
        }

        const float s = read (SmSpread);

        if (s < 1.0f)
        {
            int c = 0;
            for (int o = 0; o < numOutputs; ++o)
                if (o >= outputRow.numChannels || outputRow.roles[(size_t) o] != LFE)
                    ++c;

            const float u = c > 0 ? (1.0f - s) / std::sqrt ((float) c) : 0.0f;

            for (int o = 0; o < numOutputs; ++o)
            {
                if (o < outputRow.numChannels && outputRow.roles[(size_t) o] == LFE)
                    continue;

                for (auto* gains : { &startLeft, &startRight, &endLeft, &endRight })
                    (*gains)[(size_t) o] = s * (*gains)[(size_t) o] + u;
            }
        }

        for (int o = 0; o < numOutputs; ++o)
        {
            auto* dest = buffer.getWritePointer (o, start);
            const float l0 = startLeft[(size_t) o], l1 = endLeft[(size_t) o];
            const float r0 = startRight[(size_t) o], r1 = endRight[(size_t) o];

            for (int j = 0; j < F; ++j)
            {
                const float t = smoothing ? (float) j * d : 0.0f;
                dest[j] = (l0 + (l1 - l0) * t) * left[start + j] + (r0 + (r1 - r0) * t) * right[start + j];
            }
        }
    }
}

} // namespace SorvelNodes
