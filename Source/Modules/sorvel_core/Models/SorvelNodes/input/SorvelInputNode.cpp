// The input node's model: construction and destruction, queries, the
// loudness consumer side, saved state and the parameter hash.

#include "SorvelInputNode.h"
#include "SorvelInputNodeListeners.h"

#include <sorvel_core/utils/FadeCurveLUT.h>

#include <cmath>

namespace SorvelNodes
{

namespace
{
    constexpr const char* eqStateType = "EQMatchState";

    /** How long a destructor off the message thread waits for a posted write still running there. */
    constexpr int inputNodePostedWriteWaitMs = 2000;

    /** Positions of the defaults: speed 1.0 in 0.25..4 is 0.2, -14 dB in -60..0 is 46/60. */
    constexpr float initialPositions[SorvelInputParameters::count] = { 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 46.0f / 60.0f, 0.0f, 1.0f };
}

SorvelInputNode::SorvelInputNode (int32_t nodeId)
    : SorvelAudioNode (nodeId, "Input", Parameters::createLayout(), false)
{
    initialise();
}

SorvelInputNode::SorvelInputNode (int32_t nodeId, std::shared_ptr<audioengine::graph::Node> sourceNode)
    : SorvelAudioNode (nodeId, "Input", Parameters::createLayout(), false)
{
    initialise();

    if (sourceNode != nullptr)
    {
        const int reported = sourceChannelsOf (sourceNode.get());

        if (reported > 0 && (reported != channelCount.load() || reported != preparedChannelCount.load()))
            setChannelCount (reported);

        const juce::SpinLock::ScopedLockType lock (sourceLock);
        ownedSource = std::move (sourceNode);
        source = ownedSource.get();
    }
}

void SorvelInputNode::initialise()
{
    setDisplayName ("Input");

    for (int i = 0; i < Parameters::count; ++i)
        cachedPositions[(size_t) i].store (initialPositions[i]);

    gainRamps.resize (maxChannels);

    // The weak-reference master is made lazily and not thread-safely: made
    // here, the fade writes posted from several threads only share it.
    const juce::WeakReference<SorvelInputNode> anchor (this);
    attachFadeParameterListener();
    attachEqMatchParameterListener();
    callbackTimer = std::make_unique<CallbackTimer> (*this);
}

SorvelInputNode::~SorvelInputNode()
{
    waitForPostedWrites();
    stopAndReleaseTimer();
    detachFadeParameterListener();
    detachEqMatchParameterListener();
    speedNotificationPending.store (false);
    std::atomic_store (&speedChangedCallback, std::shared_ptr<std::function<void (double)>>());
    masterReference.clear();
}

void SorvelInputNode::waitForPostedWrites()
{
    using Dispatch = sorvel::threading::WeakRefDispatchHelper;

    // From here on, posted writes still queued skip their body.
    postedWrites->isBeingDestroyed.store (true);

    // On the thread that runs them, none can be running now. Elsewhere one
    // may be halfway through the parameters, which die with this node.
    if (Dispatch::isCurrentThreadDispatchTarget())
        return;

    std::unique_lock<std::mutex> lock (postedWrites->mutex);
    const bool quiet = Dispatch::cvWaitUntilInFlightZero (*postedWrites, lock, std::chrono::steady_clock::now()
                                                                                 + std::chrono::milliseconds (inputNodePostedWriteWaitMs));
    jassert (quiet); // a busy message thread still holds a posted write for this node
    juce::ignoreUnused (quiet);
}

void SorvelInputNode::stopAndReleaseTimer()
{
    if (callbackTimer == nullptr)
        return;

    // After detach no callback can reach this node. The timer object itself
    // may still be inside its callback on the message thread (waiting for the
    // detach), so off that thread it is deleted there, after the callback.
    callbackTimer->detach();

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        callbackTimer.reset();
        return;
    }

    auto* timer = callbackTimer.release();

    if (! juce::MessageManager::callAsync ([timer] { delete timer; }))
        delete timer;
}

//==============================================================================
juce::String SorvelInputNode::getDescription() const
{
    return "Sorvel Input Node (ID: " + juce::String (getNodeId()) + ")";
}

OfflineRenderCapabilities SorvelInputNode::getOfflineRenderCapabilities() const
{
    OfflineRenderCapabilities caps;
    caps.needsSourceLoudness = needsLoudnessData();
    caps.needsTimingMetadata = true;
    caps.needsCancellation = true;
    return caps;
}

int SorvelInputNode::getLatencySamples() const
{
    if (! eqMatchingEnabled.load())
        return 0;

    const bool planned = offlineRenderMode.load() && eqMatcher.hasReference() && eqMatcher.isInitialized();
    const bool active = ! offlineRenderMode.load() && eqMatcher.hasActiveIRCached();
    return planned || active ? eqMatcher.getFFTSize() / 2 : 0;
}

//==============================================================================
void SorvelInputNode::setSourceLoudness (float peak, float rms, float lufs)
{
    loudnessValid.store (std::isfinite (peak) && std::isfinite (rms) && std::isfinite (lufs));

    const auto level = [] (float v) { return std::isfinite (v) && v >= 0.0f ? juce::jmin (v, 10.0f) : 0.0f; };
    sourcePeak.store (level (peak));
    sourceRms.store (level (rms));
    sourceLufs.store (std::isfinite (lufs) ? juce::jlimit (-100.0f, 10.0f, lufs) : -70.0f);
    loudnessToken.fetch_add (1);

    if (normalizationType.load() != 0)
    {
        gainDirty.store (true);
        updateNormalizationGain();
    }
}

//==============================================================================
juce::ValueTree SorvelInputNode::saveState() const
{
    auto tree = SorvelAudioNode::saveState();
    tree.setProperty ("type", "Input", nullptr);

    NormalizationSettings settings;
    settings.type = (int) std::lround (getParameterValue (Parameters::normalizationTypeId));
    settings.target = getParameterValue (Parameters::normalizationTargetId);
    auto normalisation = settings.toValueTree();
    normalisation.setProperty ("sourcePeak", sourcePeak.load(), nullptr);
    normalisation.setProperty ("sourceRMS", sourceRms.load(), nullptr);
    normalisation.setProperty ("sourceLUFS", sourceLufs.load(), nullptr);
    tree.appendChild (normalisation, nullptr);

    juce::ValueTree eq (eqStateType);
    eq.setProperty ("enabled", eqMatchingEnabled.load(), nullptr);
    eq.setProperty ("strength", getParameterValue (Parameters::eqMatchStrengthId), nullptr);
    eq.setProperty ("noiseFloor", eqMatcher.getNoiseFloor(), nullptr);
    eq.setProperty ("silenceThreshold", eqMatcher.getSilenceThreshold(), nullptr);

    if (eqMatcher.hasReference())
    {
        eq.setProperty ("referenceFileName", eqMatcher.getReferenceName(), nullptr);
        eq.setProperty ("referenceAudioData", eqMatcher.getReferenceAudioBase64(), nullptr);
        eq.setProperty ("referenceSampleRate", eqMatcher.getReferenceSampleRate(), nullptr);
    }

    if (eqMatcher.hasInputSpectrum())
    {
        const auto spectrum = eqMatcher.getInputSpectrum();

        if (! spectrum.empty())
        {
            juce::MemoryBlock bytes (spectrum.data(), spectrum.size() * sizeof (float));
            eq.setProperty ("inputSpectrumData", bytes.toBase64Encoding(), nullptr);
            eq.setProperty ("inputSpectrumSampleRate", eqMatcher.getInputSpectrumSampleRate(), nullptr);
        }
    }

    tree.appendChild (eq, nullptr);
    return tree;
}

bool SorvelInputNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    const auto normalisation = state.getChildWithName (NormalizationSettings::treeType);

    if (normalisation.isValid())
    {
        const int type = NormalizationSettings::parseType (normalisation.getProperty ("normalizationType")).value_or (0);
        const float target = juce::jlimit (Parameters::minTargetDb, Parameters::maxTargetDb,
                                           (float) normalisation.getProperty ("targetLoudness", 0.0));

        normalizationSettings.type = type;
        normalizationSettings.target = target;
        normalizationType.store (type);
        normalizationTarget.store (target);
        setParameterValue (Parameters::normalizationTypeId, (float) type);
        setParameterValue (Parameters::normalizationTargetId, target);
        gainDirty.store (true);

        setSourceLoudness ((float) normalisation.getProperty ("sourcePeak", sourcePeak.load()),
                           (float) normalisation.getProperty ("sourceRMS", sourceRms.load()),
                           (float) normalisation.getProperty ("sourceLUFS", sourceLufs.load()));
    }
    else
    {
        gainDirty.store (true);
    }

    const auto eq = state.getChildWithName (eqStateType);

    if (! eq.isValid())
    {
        eqMatcher.clearReference();
        eqMatcher.setInputSpectrumData ({}, 0.0, SorvelAudio::EQMatchUpdatePolicy::AsyncAllowed);
        return true;
    }

    eqMatcher.setNoiseFloor ((float) eq.getProperty ("noiseFloor", eqMatcher.getNoiseFloor()));
    eqMatcher.setSilenceThreshold ((float) eq.getProperty ("silenceThreshold", eqMatcher.getSilenceThreshold()));
    eqMatcher.clearReference();
    eqMatcher.setInputSpectrumData ({}, 0.0, SorvelAudio::EQMatchUpdatePolicy::AsyncAllowed);

    const auto referenceData = eq.getProperty ("referenceAudioData").toString();

    if (referenceData.isNotEmpty())
        eqMatcher.loadReferenceFromBase64 (referenceData, eq.getProperty ("referenceFileName", "Reference").toString(),
                                           (double) eq.getProperty ("referenceSampleRate", eqMatcher.getInputSpectrumSampleRate()));

    const auto spectrumText = eq.getProperty ("inputSpectrumData").toString();

    if (spectrumText.isNotEmpty())
    {
        juce::MemoryBlock bytes;

        // The float count follows from the decoded size: a text that decodes
        // to fewer than 4 bytes, or not at all, is ignored.
        if (bytes.fromBase64Encoding (spectrumText) && bytes.getSize() >= sizeof (float))
        {
            std::vector<float> values (bytes.getSize() / sizeof (float));
            std::memcpy (values.data(), bytes.getData(), values.size() * sizeof (float));
            eqMatcher.setInputContourSpectrum (std::move (values), (double) eq.getProperty ("inputSpectrumSampleRate", 0.0),
                                               SorvelAudio::EQMatchUpdatePolicy::AsyncAllowed);
        }
    }

    const float strength = juce::jlimit (0.0f, 1.0f, (float) eq.getProperty ("strength", eqMatchStrength.load()));

    if (std::abs (getParameterValue (Parameters::eqMatchStrengthId) - strength) <= 0.0001f)
    {
        eqMatchStrength.store (strength);
    }
    else
    {
        eqMatchStrength.store (strength);
        setParameterValue (Parameters::eqMatchStrengthId, strength);
        eqMatcher.setStrength (strength);
    }

    const bool enabled = (double) eq.getProperty ("enabled", eqMatchingEnabled.load()) != 0.0;

    if ((getParameterValue (Parameters::eqMatchEnabledId) > 0.5f) == enabled)
        eqMatchingEnabled.store (enabled);
    else
        setEqMatchEnabled (enabled);

    return true;
}

//==============================================================================
uint64_t SorvelInputNode::computeParameterHash() const
{
    uint64_t h = SorvelAudioNode::computeParameterHash();
    h = combineParameterHash (h, eqMatchingEnabled.load() ? 1u : 0u);

    if (eqMatcher.hasReference())
    {
        const auto identity = getReferenceIdentity();
        const uint64_t x = identity.isValid() ? identity.toHash() : (uint64_t) eqMatcher.getReferenceName().hashCode64();
        h = combineParameterHash (h, x);
    }

    h = combineParameterHash (h, (uint64_t) (int64_t) (eqMatcher.getNoiseFloor() * 100.0f));
    h = combineParameterHash (h, (uint64_t) (int64_t) (eqMatcher.getSilenceThreshold() * 100.0f));

    if (eqMatchingEnabled.load())
    {
        h = combineParameterHash (h, 3);
        h = combineParameterHash (h, 1);
    }

    return h;
}

sorvel::FileIdentity SorvelInputNode::getReferenceIdentity() const
{
    const std::lock_guard<std::mutex> lock (referenceLock);
    return referenceIdentity;
}

} // namespace SorvelNodes
