// How an impulse response gets into SorvelConvolutionReverbNode: the load
// operations, the message-thread queue, synchronous or background reshaping,
// the debounce after shaping changes and the installation into the engine
// and the IR cache.

#include "ConvolutionIRLoadingMachinery.h"

#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/SafeAudioIngestor.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
// Encoded IR files are read whole; the decoded limit of IngestLimits::forIR
// is 64 MiB of floats, so no acceptable file comes near this.
constexpr int64_t maxIRFileBytes = 256ll * 1024 * 1024;

bool irLoadingOnMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return (mm != nullptr && mm->isThisTheMessageThread()) || sorvel::threading::HeadlessMessageThread::isCurrentThreadMessageThread();
}

bool irLoadingIsHeadlessOrTestRun()
{
    if (sorvel::isEnvFlagEnabled ("SORVEL_ENABLE_UI_TESTS") || sorvel::isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
        return false;

    for (auto* name : { "SORVEL_RUN_UNITTESTS", "SORVEL_FORCE_HEADLESS_TESTS", "SORVEL_HEADLESS", "SORVEL_HEADLESS_REQUESTED" })
        if (sorvel::isEnvFlagEnabled (name))
            return true;

    return false;
}
} // namespace

//==============================================================================
bool SorvelConvolutionReverbNode::usesBackgroundIRProcessing() const
{
    if (synchronousIRProcessing.load())
        return false;

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    return mm != nullptr && mm->isThisTheMessageThread() && ! irLoadingIsHeadlessOrTestRun()
           && ! sorvel::threading::HeadlessMessageThread::isCurrentThreadMessageThread();
}

void SorvelConvolutionReverbNode::tellGraph()
{
    if (graphServices != nullptr && ! graphServices->isShuttingDown() && irLoadingOnMessageThread())
        graphServices->notifyNodeStateChanged();
}

void SorvelConvolutionReverbNode::askForRebuild()
{
    if (graphServices != nullptr && ! graphServices->isShuttingDown() && ! graphServices->isRebuildSuppressed()
        && ! graphServices->isEditlessSession() && irLoadingOnMessageThread())
        graphServices->requestGraphRebuild ({});
}

void SorvelConvolutionReverbNode::queueOrRunLoad (LoadRequest request)
{
    {
        const juce::ScopedLock sl (queueLock);
        loadQueue.push_back (std::move (request));
    }

    askForRebuild();

    // Off the message thread (tests, loaders) the queue runs at once.
    if (irLoadingOnMessageThread())
    {
        postedWork.store (true);
        invoker->triggerAsyncUpdate();
    }
    else
    {
        processMessageThreadWork();
    }
}

//==============================================================================
bool SorvelConvolutionReverbNode::loadImpulseResponse (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > maxIRFileBytes)
        return false;

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes) || bytes.isEmpty())
        return false;

    {
        const juce::ScopedLock sl (stateLock);
        irData = std::move (bytes);
        irName = file.getFileNameWithoutExtension();
    }

    tellGraph();
    queueOrRunLoad ({ file, {}, true });
    return true;
}

bool SorvelConvolutionReverbNode::loadImpulseResponse (const void* data, size_t size, bool store)
{
    if (data == nullptr || size == 0)
        return false;

    juce::MemoryBlock bytes (data, size);

    if (store)
    {
        {
            const juce::ScopedLock sl (stateLock);
            irData = bytes;

            if (irName.isEmpty() || irName == noIRName)
                irName = customIRName;
        }

        tellGraph();
    }

    queueOrRunLoad ({ {}, std::move (bytes), store });
    return true;
}

bool SorvelConvolutionReverbNode::loadImpulseResponse (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0 || sampleRate <= 0.0)
        return false;

    // Kept as a 24-bit WAV image, so the saved state carries it like a file.
    juce::MemoryBlock wav;
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (wav, false), sampleRate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));

        if (writer != nullptr)
        {
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
            writer.reset();

            const juce::ScopedLock sl (stateLock);
            irContentHash = sorvel::IRCache::hashIdentity (wav);
            irData = wav;
            irIdentity = {};
        }
    }

    const ScopedProcessingSuspension suspension (*this, ScopedProcessingSuspension::shouldSuspend (*this, true));
    const auto params = gatherIRModificationParams();
    auto processed = applyIRModifications (buffer, sampleRate, params, nullptr);

    irChannelCount.store (buffer.getNumChannels());
    irSourceSampleRate.store (sampleRate);
    installProcessedIR (std::move (processed), sampleRate, params.modificationHash, false);

    const juce::ScopedLock sl (stateLock);
    irName = customIRName;
    return true;
}

void SorvelConvolutionReverbNode::clearImpulseResponse()
{
    timer->stopTimer();
    thread->cancelPendingJob();
    processingPending.store (false);

    {
        const ScopedProcessingSuspension suspension (*this, ScopedProcessingSuspension::shouldSuspend (*this, true));

        {
            const juce::ScopedLock sl (stateLock);
            irData.reset();
            processedIR.reset();
            cacheEntry.reset();
            processedSampleRate = 0.0;
            processedModificationHash = 0;
            processedGeneration = 0;
            irName = noIRName;
            irIdentity = {};
            irContentHash = 0;
        }

        hasIR.store (false);
        irSourceSampleRate.store (44100.0);
        latency.store (0);
        configureDryDelay (0);
        ++irGeneration;

        const juce::ScopedLock pl (processLock);
        record.valid = false;
    }

    tellGraph();
}

//==============================================================================
void SorvelConvolutionReverbNode::processMessageThreadWork()
{
    if (shuttingDown.load())
        return;

    if (irReloadRequested.exchange (false) && ! getIRData().isEmpty())
    {
        postedWork.store (true);
        timer->startTimer (300);
    }

    if (channelRequest.exchange (false) && pendingChannelCount.load() > 0)
        applyChannelCount (pendingChannelCount.load());

    std::vector<LoadRequest> requests;
    {
        const juce::ScopedLock sl (queueLock);
        requests.swap (loadQueue);
    }

    for (auto& r : requests)
    {
        if (r.file != juce::File())
            ingestIRFile (r.file, r.store);
        else if (! r.bytes.isEmpty())
            ingestIRData (r.bytes, r.store);
        else
            continue;

        tellGraph();
    }
}

bool SorvelConvolutionReverbNode::isReshapeScheduled() const
{
    return timer->isTimerRunning();
}

void SorvelConvolutionReverbNode::MessageThreadInvoker::handleAsyncUpdate()
{
    node.processMessageThreadWork();
}

void SorvelConvolutionReverbNode::IRReprocessDebounceTimer::timerCallback()
{
    stopTimer();

    if (! node.shuttingDown.load())
        node.requestBackgroundIRReprocess();
}

//==============================================================================
void SorvelConvolutionReverbNode::ingestIRFile (const juce::File& file, bool store)
{
    if (! file.existsAsFile())
        return;

    const bool background = usesBackgroundIRProcessing();
    const bool alreadySuspended = suspensionRequested.load();

    sorvel::SafeAudioIngestorShared ingestor;
    const auto limits = sorvel::IngestLimits::forIR();
    const auto onDisk = ingestor.inspect (file, limits);
    juce::MemoryBlock bytes;

    if (! onDisk.ok || file.getSize() > maxIRFileBytes || ! file.loadFileAsData (bytes))
    {
        resetIRState();
        return;
    }

    const auto inMemory = ingestor.inspectFromMemory (bytes, limits);

    if (! inMemory.ok)
    {
        resetIRState();
        return;
    }

    irChannelCount.store (inMemory.info.numChannels);
    irSourceSampleRate.store (inMemory.info.sampleRate);

    const auto identity = sorvel::FileIdentity::of (file, true);

    {
        const juce::ScopedLock sl (stateLock);

        if (store)
            irData = bytes;

        irName = file.getFileNameWithoutExtension();
        irIdentity = identity;
        irContentHash = identity.toHash();
    }

    processOrSubmitIR (bytes, inMemory.info.sampleRate, file.getFileNameWithoutExtension(), ! background || alreadySuspended, alreadySuspended);
}

void SorvelConvolutionReverbNode::ingestIRData (const juce::MemoryBlock& bytes, bool store)
{
    if (bytes.isEmpty())
        return;

    const bool background = usesBackgroundIRProcessing();
    const bool alreadySuspended = suspensionRequested.load();

    sorvel::SafeAudioIngestorShared ingestor;
    const auto inspected = ingestor.inspectFromMemory (bytes, sorvel::IngestLimits::forIR());

    if (! inspected.ok)
    {
        resetIRState();
        return;
    }

    irChannelCount.store (inspected.info.numChannels);
    irSourceSampleRate.store (inspected.info.sampleRate);
    const auto content = sorvel::IRCache::hashIdentity (bytes);
    juce::String name;

    {
        const juce::ScopedLock sl (stateLock);

        if (store)
            irData = bytes;

        irContentHash = content;
        name = irName;
    }

    processOrSubmitIR (bytes, inspected.info.sampleRate, name, ! background || alreadySuspended, alreadySuspended);
}

void SorvelConvolutionReverbNode::processOrSubmitIR (const juce::MemoryBlock& bytes, double sourceRate, const juce::String& name,
                                                     bool synchronous, bool alreadySuspended)
{
    if (synchronous)
    {
        processIRSynchronously (bytes, alreadySuspended);

        if (! hasIR.load())
            resetIRState();

        return;
    }

    // The job's outcome arrives later; the current IR stands until then.
    processingPending.store (true);
    postedWork.store (true);
    thread->submitJob (bytes, getSampleRate() > 0.0 ? getSampleRate() : sourceRate, name, gatherIRModificationParams());
}

void SorvelConvolutionReverbNode::processIRSynchronously (const juce::MemoryBlock& bytes, bool alreadySuspended)
{
    if (shuttingDown.load())
        return;

    try
    {
        sorvel::SafeAudioIngestorShared ingestor;
        auto decoded = ingestor.loadWholeFromMemory (bytes, sorvel::IngestLimits::forIR());

        if (! decoded.ok)
        {
            resetIRState();
            return;
        }

        const ScopedProcessingSuspension suspension (*this, ! alreadySuspended && ScopedProcessingSuspension::shouldSuspend (*this, false));
        const auto params = gatherIRModificationParams();
        auto processed = applyIRModifications (decoded.buffer, decoded.sampleRate, params, nullptr);
        installProcessedIR (std::move (processed), decoded.sampleRate, params.modificationHash, false);
    }
    catch (const std::exception& e)
    {
        sorvel::logLine (sorvel::LogLevelError, "ConvolutionReverb", juce::String ("IR processing failed: ") + e.what());
        resetIRState();
    }
}

void SorvelConvolutionReverbNode::requestBackgroundIRReprocess()
{
    juce::MemoryBlock data;
    juce::String name;

    {
        const juce::ScopedLock sl (stateLock);
        data = irData;
        name = irName;
    }

    if (data.isEmpty())
        return;

    processingPending.store (true);
    postedWork.store (true);
    thread->submitJob (data, isPrepared() ? getSampleRate() : 0.0, name, gatherIRModificationParams());
}

//==============================================================================
void SorvelConvolutionReverbNode::loadIntoConvolutionEngine (const juce::AudioBuffer<float>& processed, double rate, bool keepRecord)
{
    const juce::ScopedLock pl (processLock);

    if (! keepRecord)
        record.valid = false;

    juce::AudioBuffer<float> copy (processed);
    auto& engine = chain.get<0>();
    engine.loadImpulseResponse (std::move (copy), rate, juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                                juce::dsp::Convolution::Normalise::no);

    // Preparing the engine again builds it from the IR just loaded, here and
    // now: the next block convolves with it, with no fade from the old one.
    if (chainSpec.sampleRate > 0.0 && ! chainPreparationFollows)
        engine.prepare (chainSpec);

    hasIR.store (true);
    latency.store (engine.getLatency());
    configureDryDelay (-1);
}

void SorvelConvolutionReverbNode::installProcessedIR (juce::AudioBuffer<float> processed, double rate, uint64_t modificationHash,
                                                      bool keepRecord)
{
    loadIntoConvolutionEngine (processed, rate, keepRecord);
    const int g = ++irGeneration;

    uint64_t content = 0;
    {
        const juce::ScopedLock sl (stateLock);
        content = irContentHash;

        if (content == 0 && ! irData.isEmpty())
            content = sorvel::IRCache::hashIdentity (irData);
    }

    const auto key = (uint64_t) (int64_t) std::nearbyint (rate) ^ content ^ modificationHash;
    auto entry = sorvel::IRCache::getInstance().insert (key, std::make_shared<juce::AudioBuffer<float>> (std::move (processed)), rate, {});

    {
        const juce::ScopedLock sl (stateLock);
        cacheEntry = entry;
        processedIR = entry != nullptr ? entry->buffer : nullptr;
        processedSampleRate = rate;
        processedModificationHash = modificationHash;
        processedGeneration = g;
    }

    if (keepRecord)
    {
        const juce::ScopedLock pl (processLock);

        if (record.valid)
        {
            record.hadIR = true;
            record.modificationHash = modificationHash;
            record.generation = g;
        }
    }
}

void SorvelConvolutionReverbNode::resetIRState()
{
    {
        const juce::ScopedLock sl (stateLock);
        processedIR.reset();
        cacheEntry.reset();
        processedSampleRate = 0.0;
        processedModificationHash = 0;
        processedGeneration = 0;
        irName = noIRName;
        irData.reset();
        irIdentity = {};
        irContentHash = 0;
    }

    hasIR.store (false);
    ++irGeneration;

    const juce::ScopedLock pl (processLock);
    record.valid = false;
}

void SorvelConvolutionReverbNode::onJobDone (int generation, juce::AudioBuffer<float> processed, double rate, const juce::String& name,
                                             uint64_t modificationHash)
{
    if (shuttingDown.load() || generation != thread->getJobGeneration())
        return;

    const double processing = isPrepared() ? getSampleRate() : 0.0;

    if (processing > 0.0 && std::abs (processing - rate) > 0.01)
    {
        // Prepared at another rate meanwhile: shape again for this one.
        requestBackgroundIRReprocess();
    }
    else
    {
        {
            const ScopedProcessingSuspension suspension (*this, ScopedProcessingSuspension::shouldSuspend (*this, false));
            installProcessedIR (std::move (processed), rate, modificationHash, true);
        }

        {
            const juce::ScopedLock sl (stateLock);
            irName = name;
        }

        tellGraph();
    }

    if (generation == thread->getJobGeneration())
        processingPending.store (false);
}

void SorvelConvolutionReverbNode::onJobFailed (int generation)
{
    if (! shuttingDown.load() && generation == thread->getJobGeneration())
        processingPending.store (false);
}

//==============================================================================
SorvelConvolutionReverbNode::IRProcessingThread::IRProcessingThread (SorvelConvolutionReverbNode& owner)
    : juce::Thread ("IR Processing"), nodeRef (&owner)
{
}

SorvelConvolutionReverbNode::IRProcessingThread::~IRProcessingThread()
{
    shutdown (30000);
}

void SorvelConvolutionReverbNode::IRProcessingThread::shutdown (int timeoutMs)
{
    cancelFlag.store (true);
    signalThreadShouldExit();
    wakeUp.signal();
    stopThread (timeoutMs);
}

void SorvelConvolutionReverbNode::IRProcessingThread::submitJob (const juce::MemoryBlock& bytes, double targetRate, const juce::String& name,
                                                                 const IRModificationParams& params)
{
    cancelFlag.store (true);

    {
        const juce::ScopedLock sl (jobLock);
        ++jobGeneration;
        jobBytes = bytes;
        jobRate = targetRate;
        jobName = name;
        jobParams = params;
        hasJob = true;
        cancelFlag.store (false);
    }

    if (! isThreadRunning())
        startThread();

    wakeUp.signal();
}

void SorvelConvolutionReverbNode::IRProcessingThread::cancelPendingJob()
{
    cancelFlag.store (true);

    {
        const juce::ScopedLock sl (jobLock);
        ++jobGeneration;
        hasJob = false;
        jobBytes.reset();
    }

    wakeUp.signal();
}

void SorvelConvolutionReverbNode::IRProcessingThread::postFailure (int generation)
{
    if (generation != jobGeneration.load())
        return;

    auto ref = nodeRef;
    sorvel::MessageThreadInvoker::invokeAsyncQueued ([ref, generation]
    {
        if (auto* node = ref.get())
            node->onJobFailed (generation);
    });
}

void SorvelConvolutionReverbNode::IRProcessingThread::run()
{
    while (! threadShouldExit())
    {
        wakeUp.wait (-1);

        if (threadShouldExit())
            return;

        juce::MemoryBlock bytes;
        juce::String name;
        IRModificationParams params;
        double target = 0.0;
        int generation = 0;

        {
            const juce::ScopedLock sl (jobLock);

            if (! hasJob)
                continue;

            bytes = std::move (jobBytes);
            jobBytes.reset();
            name = jobName;
            params = jobParams;
            target = jobRate;
            hasJob = false;
            generation = jobGeneration.load();
        }

        try
        {
            sorvel::SafeAudioIngestorShared ingestor;
            auto decoded = ingestor.loadWholeFromMemory (std::move (bytes), sorvel::IngestLimits::forIR(), &cancelFlag);

            if (! decoded.ok)
            {
                postFailure (generation);
                continue;
            }

            double rate = decoded.sampleRate;
            auto processed = IRModification::apply (decoded.buffer, rate, params, &cancelFlag);

            if (target > 0.0 && processed.getNumSamples() > 0 && std::abs (target - rate) > 0.01)
            {
                processed = IRModification::convertRate (processed, rate, target);
                rate = target;
            }

            if (processed.getNumSamples() == 0 || cancelFlag.load())
            {
                postFailure (generation);
                continue;
            }

            if (generation != jobGeneration.load())
                continue;   // superseded: the result is dropped

            auto result = std::make_shared<juce::AudioBuffer<float>> (std::move (processed));
            auto ref = nodeRef;
            sorvel::MessageThreadInvoker::invokeAsyncQueued ([ref, generation, result, rate, name, params]
            {
                if (auto* node = ref.get())
                    node->onJobDone (generation, std::move (*result), rate, name, params.modificationHash);
            });
        }
        catch (...)
        {
            postFailure (generation);
        }
    }
}

} // namespace SorvelNodes
