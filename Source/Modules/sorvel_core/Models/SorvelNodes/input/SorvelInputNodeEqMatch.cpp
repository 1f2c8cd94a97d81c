// The input node's EQ matching: the reference, the input spectrum, the
// switch and strength, and the offline-render preparation that analyses the
// source before a render.

#include "SorvelInputNode.h"
#include "SorvelInputNodeListeners.h"

#include <sorvel_core/Models/SorvelNodes/base/RenderStartParameterSnapshot.h>
#include <sorvel_core/utils/SafeAudioIngestor.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace SorvelNodes
{

namespace
{
    /** Polls a cancel predicate every 50 ms on its own thread while a long
        load runs, and raises a flag the load observes. Always joined. */
    class CancellationWatcher
    {
    public:
        explicit CancellationWatcher (std::function<bool()> predicate)
            : shouldCancel (std::move (predicate)), thread ([this] { run(); }) {}

        ~CancellationWatcher() { stop(); }

        void stop()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                done = true;
            }
            wake.notify_all();

            if (thread.joinable())
                thread.join();
        }

        const std::atomic<bool>& flag() const noexcept { return cancelled; }

    private:
        void run()
        {
            std::unique_lock<std::mutex> lock (mutex);

            while (! done)
            {
                if (wake.wait_for (lock, std::chrono::milliseconds (50), [this] { return done; }))
                    return;

                lock.unlock();
                bool cancel = true;

                try { cancel = shouldCancel(); }
                catch (...) {}

                lock.lock();

                if (cancel)
                {
                    cancelled.store (true);
                    return;
                }
            }
        }

        std::function<bool()> shouldCancel;
        std::atomic<bool> cancelled { false };
        std::mutex mutex;
        std::condition_variable wake;
        bool done = false;
        std::thread thread;
    };

    bool renderTraceEnabled()
    {
        return sorvel::globalLogLevel.load() >= 3 || sorvel::isEnvFlagEnabled ("SORVEL_RENDER_TRACE")
            || sorvel::isEnvFlagEnabled ("SORVEL_TRACE_LOGS") || sorvel::isEnvFlagEnabled ("SORVEL_VERBOSE_LOGS");
    }
}

//==============================================================================
void SorvelInputNode::setEqMatchEnabled (bool enabled)
{
    eqMatchingEnabled.store (enabled);

    if (auto* parameter = getParameterState().getParameter (Parameters::eqMatchEnabledId))
        parameter->setValueNotifyingHost (enabled ? 1.0f : 0.0f);
}

void SorvelInputNode::armEqMatchIfReady()
{
    if (eqMatcher.isReadyToProcess() && eqMatcher.hasReference())
        setEqMatchEnabled (true);
}

bool SorvelInputNode::loadEqMatchReference (const juce::File& file)
{
    const bool ok = eqMatcher.loadReference (file);

    if (ok)
    {
        auto identity = sorvel::FileIdentity::of (file, true);
        {
            const std::lock_guard<std::mutex> lock (referenceLock);
            referenceIdentity = std::move (identity);
        }

        // The reference arrived after the input spectrum: matching can start.
        if (eqMatcher.isReadyToProcess())
            setEqMatchEnabled (true);
    }
    else
    {
        const std::lock_guard<std::mutex> lock (referenceLock);
        referenceIdentity = {};
    }

    return ok;
}

void SorvelInputNode::clearEqMatchReference()
{
    eqMatcher.clearReference();
    {
        const std::lock_guard<std::mutex> lock (referenceLock);
        referenceIdentity = {};
    }
    setEqMatchEnabled (false);
}

void SorvelInputNode::setEqMatchInputSpectrumData (std::vector<float> values, double rate)
{
    eqMatcher.setInputSpectrumData (std::move (values), rate, SorvelAudio::EQMatchUpdatePolicy::AsyncAllowed);
    armEqMatchIfReady();
}

void SorvelInputNode::setEqMatchInputContour (std::vector<float> values, double rate)
{
    eqMatcher.setInputContourSpectrum (std::move (values), rate, SorvelAudio::EQMatchUpdatePolicy::AsyncAllowed);
    armEqMatchIfReady();
}

bool SorvelInputNode::analyzeBufferForEQMatching (const juce::AudioBuffer<float>& buffer, double rate,
                                                  const juce::AudioChannelSet& layout, SorvelAudio::EQMatchUpdatePolicy policy)
{
    if (buffer.getNumChannels() == layout.size() && ! layout.isDisabled())
        channelLayout = layout;

    const bool ok = eqMatcher.analyzeAndSetInputSpectrum (buffer, rate, layout, policy);

    if (ok && policy != SorvelAudio::EQMatchUpdatePolicy::SynchronousNoAsync)
        armEqMatchIfReady();

    return ok;
}

bool SorvelInputNode::analyzeInputFileForEQMatching (const juce::File& file, SorvelAudio::EQMatchUpdatePolicy policy,
                                                     const std::atomic<bool>* cancel)
{
    sorvel::SafeAudioIngestorShared ingestor;
    const auto loaded = ingestor.loadWhole (file, sorvel::IngestLimits::defaults(), cancel);

    if (! loaded.ok)
        return false;

    return analyzeBufferForEQMatching (loaded.buffer, loaded.sampleRate, loaded.getChannelLayout(), policy);
}

void SorvelInputNode::setEqMatchStrength (float strength)
{
    onEqMatchStrengthChanged (strength);
}

void SorvelInputNode::onEqMatchStrengthChanged (float value)
{
    if (! std::isfinite (value))
        return;

    const float s = juce::jlimit (0.0f, 1.0f, value);
    eqMatchStrength.store (s);
    eqMatcher.setStrength (s);
}

void SorvelInputNode::attachEqMatchParameterListener()
{
    if (eqListener != nullptr)
        return;

    eqListener = std::make_unique<EQMatchParameterListener> (*this);
    getParameterState().addParameterListener (Parameters::eqMatchStrengthId, eqListener.get());
}

void SorvelInputNode::detachEqMatchParameterListener()
{
    if (eqListener == nullptr)
        return;

    getParameterState().removeParameterListener (Parameters::eqMatchStrengthId, eqListener.get());
    eqListener.reset();
}

//==============================================================================
OfflineRenderPreparationResult SorvelInputNode::prepareForOfflineRender (const OfflineRenderPreparationContext& context)
{
    // The switch comes from the render's snapshot, never from the live parameters.
    bool enabled = false;

    if (const auto* snapshot = context.renderStartParameters)
        if (const auto value = snapshot->find (getNodeId(), Parameters::eqMatchEnabledId))
            enabled = *value > 0.5f;

    eqMatchingEnabled.store (enabled);
    cachedPositions[Parameters::eqEnabled].store (enabled ? 1.0f : 0.0f);
    clipLengthSeconds.store (context.outputDurationSeconds);
    clipLengthSamples.store (context.outputLengthInSamples);

    if (! enabled)
        return OfflineRenderPreparationResult::skipped ("EQ match disabled");

    if (! eqMatcher.hasReference())
    {
        if (renderTraceEnabled())
            sorvel::logLine (sorvel::LogLevelTrace, "SorvelInputNode",
                             "InputNode id=" + juce::String (getNodeId()) + " EQ enabled but no reference loaded; pass-through");

        return OfflineRenderPreparationResult::skipped ("EQ match enabled but no reference loaded");
    }

    const auto& shouldCancel = context.shouldCancel;

    if (shouldCancel != nullptr && shouldCancel())
        return OfflineRenderPreparationResult::cancel();

    bool analysed = false;
    bool cancelRaised = false;

    {
        std::unique_ptr<CancellationWatcher> watcher;
        if (shouldCancel != nullptr)
            watcher = std::make_unique<CancellationWatcher> (shouldCancel);

        sorvel::SafeAudioIngestorShared ingestor;
        const auto loaded = ingestor.loadWhole (context.sourceFile, sorvel::IngestLimits::defaults(),
                                                watcher != nullptr ? &watcher->flag() : nullptr);

        if (loaded.ok)
        {
            const auto layout = loaded.getChannelLayout();

            if (loaded.buffer.getNumChannels() == layout.size() && ! layout.isDisabled())
                channelLayout = layout;

            analysed = eqMatcher.analyzeAndSetInputSpectrum (loaded.buffer, loaded.sampleRate, layout,
                                                             SorvelAudio::EQMatchUpdatePolicy::SynchronousNoAsync);
        }

        if (watcher != nullptr)
        {
            watcher->stop();
            cancelRaised = watcher->flag().load();
        }
    }

    if (analysed)
    {
        if (shouldCancel != nullptr && shouldCancel())
            return OfflineRenderPreparationResult::cancel();

        juce::String error;

        if (! eqMatcher.updateCorrectionCurveForOfflineRender (shouldCancel, error))
            return OfflineRenderPreparationResult::fail ("EQ Match render finalization failed: " + error);

        if (eqMatcher.hasActiveIR())
            return OfflineRenderPreparationResult::mutated();

        return OfflineRenderPreparationResult::fail ("EQ Match render finalization failed: generated IR did not become active");
    }

    if (! cancelRaised && (shouldCancel == nullptr || ! shouldCancel()))
        return OfflineRenderPreparationResult::fail ("EQ Match render finalization failed: source analysis failed for file "
                                                     + context.sourceFile.getFullPathName());

    return OfflineRenderPreparationResult::cancel();
}

} // namespace SorvelNodes
