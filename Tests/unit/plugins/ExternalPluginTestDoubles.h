#pragma once

// Test doubles of the hosted plug-in node suites: an in-process plug-in with
// gain and latency, variants with parameters and a sidechain bus, a plug-in
// format that exists only while the suites run, and graph services that count.

#include "PluginManagerTestFixture.h"

#include <sorvel_core/Models/INodeGraphServices.h>
#include <sorvel_engine_bridge/Models/SorvelNodes/SorvelExternalPluginNode.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace SorvelTests
{

/** A plug-in that multiplies by a gain and delays by its reported latency;
    it counts its blocks and remembers the longest one it was handed. */
class MockLatencyPlugin : public juce::AudioPluginInstance
{
public:
    explicit MockLatencyPlugin (const juce::AudioChannelSet& channels = juce::AudioChannelSet::stereo())
        : juce::AudioPluginInstance (BusesProperties().withInput ("Input", channels, true).withOutput ("Output", channels, true))
    {
    }

    /** A plug-in without any bus. */
    struct NoBuses {};
    explicit MockLatencyPlugin (NoBuses) : juce::AudioPluginInstance (BusesProperties()) {}

    void setLatency (int samples)
    {
        currentLatency = samples;
        setLatencySamples (samples);
        const juce::ScopedLock sl (lock);
        resizeDelayLines (juce::jmax (1, delayChannels), currentLatency);
    }

    void setGain (float newGain)                 { gain = newGain; }
    int getProcessCallCount() const noexcept     { return processCallCount.load(); }
    void resetProcessCallCount() noexcept        { processCallCount = 0; }
    int getPrepareCallCount() const noexcept     { return prepareCallCount.load(); }
    int getLongestBlock() const noexcept         { return longestBlock.load(); }

    /** Makes prepareToPlay throw (a plug-in that fails its preparation). */
    std::atomic<bool> throwOnPrepare { false };
    std::atomic<int> stateApplyCount { 0 };

    const juce::String getName() const override { return "MockLatencyPlugin"; }

    void prepareToPlay (double, int) override
    {
        ++prepareCallCount;
        if (throwOnPrepare.load())
            throw std::runtime_error ("mock prepare failure");

        const juce::ScopedLock sl (lock);
        delayChannels = juce::jmax (1, delayChannels);
        resizeDelayLines (delayChannels, currentLatency);
        prepared = true;
    }

    void releaseResources() override
    {
        const juce::ScopedLock sl (lock);
        delayBuffer.setSize (delayBuffer.getNumChannels(), 0);
        writePosition = 0;
        prepared = false;
    }

    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override { jassertfalse; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (! prepared)
            return;

        const int latency = currentLatency;
        const float g = gain;
        ++processCallCount;
        longestBlock = juce::jmax (longestBlock.load(), buffer.getNumSamples());

        if (latency <= 0)
        {
            buffer.applyGain (g);
            return;
        }

        const juce::ScopedLock sl (lock);
        delayChannels = buffer.getNumChannels();
        resizeDelayLines (delayChannels, latency);
        const int length = delayBuffer.getNumSamples();

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* samples = buffer.getWritePointer (c);
            auto* line = delayBuffer.getWritePointer (c);
            int p = writePosition;

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = g * samples[i];
                samples[i] = line[p];
                line[p] = x;
                p = (p + 1) % length;
            }
        }

        writePosition = (writePosition + buffer.getNumSamples()) % length;
    }

    double getTailLengthSeconds() const override                 { return 0.0; }
    bool acceptsMidi() const override                            { return false; }
    bool producesMidi() const override                           { return false; }
    juce::AudioProcessorEditor* createEditor() override          { return nullptr; }
    bool hasEditor() const override                              { return false; }
    int getNumPrograms() override                                { return 1; }
    int getCurrentProgram() override                             { return 0; }
    void setCurrentProgram (int) override                        {}
    const juce::String getProgramName (int) override             { return "Default"; }
    void changeProgramName (int, const juce::String&) override   {}

    void getStateInformation (juce::MemoryBlock& block) override
    {
        juce::MemoryOutputStream out (block, false);
        out.writeFloat (gain);
        out.writeInt (currentLatency);
    }

    void setStateInformation (const void* data, int size) override
    {
        juce::MemoryInputStream in (data, (size_t) juce::jmax (0, size), false);
        gain = in.getNumBytesRemaining() >= 4 ? in.readFloat() : 0.0f;
        currentLatency = in.getNumBytesRemaining() >= 4 ? in.readInt() : 0;
        setLatencySamples (currentLatency);
        ++stateApplyCount;
        const juce::ScopedLock sl (lock);
        resizeDelayLines (juce::jmax (1, delayChannels), currentLatency);
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = "Mock Latency Plugin";
        d.descriptiveName = d.name;
        d.pluginFormatName = "MockFormat";
        d.category = "Utility";
        d.manufacturerName = "Sorvel Test Harness";
        d.version = "1.0.0";
        d.fileOrIdentifier = "mock://latency-plugin";
        d.isInstrument = false;
        d.numInputChannels = 2;
        d.numOutputChannels = 2;
    }

    float getGain() const noexcept { return gain; }

protected:
    explicit MockLatencyPlugin (const BusesProperties& buses) : juce::AudioPluginInstance (buses) {}

private:
    void resizeDelayLines (int numChannels, int latency)
    {
        const int ch = juce::jmax (1, numChannels);
        delayChannels = ch;
        const int length = juce::jmax (0, latency);

        if (length == 0)
        {
            delayBuffer.setSize (ch, 0, false, false, true);
            writePosition = 0;
            return;
        }

        if (delayBuffer.getNumChannels() == ch && delayBuffer.getNumSamples() == length)
            return;

        delayBuffer.setSize (ch, length, false, true, true);
        delayBuffer.clear();
        writePosition = 0;
    }

    bool prepared = false;
    int currentLatency = 0;
    float gain = 1.0f;
    std::atomic<int> processCallCount { 0 }, prepareCallCount { 0 }, longestBlock { 0 };
    juce::CriticalSection lock;
    juce::AudioBuffer<float> delayBuffer;
    int writePosition = 0;
    int delayChannels = 2;
};

/** The mock with three parameters (defaults 0.5, 0.75, 1.0). */
class MockParameterPlugin : public MockLatencyPlugin
{
public:
    MockParameterPlugin()
    {
        static_cast<juce::AudioProcessor&> (*this).addParameter (new juce::AudioParameterFloat (juce::ParameterID { "a", 1 }, "Alpha", 0.0f, 1.0f, 0.5f));
        static_cast<juce::AudioProcessor&> (*this).addParameter (new juce::AudioParameterFloat (juce::ParameterID { "b", 1 }, "Beta", 0.0f, 1.0f, 0.75f));
        static_cast<juce::AudioProcessor&> (*this).addParameter (new juce::AudioParameterFloat (juce::ParameterID { "c", 1 }, "Gamma", 0.0f, 1.0f, 1.0f));
    }
};

/** Stereo main bus plus a stereo (or mono) sidechain bus; it writes the
    sidechain channels to its outputs, so the output shows what it heard. */
class MockSidechainPlugin : public MockLatencyPlugin
{
public:
    explicit MockSidechainPlugin (const juce::AudioChannelSet& sidechain = juce::AudioChannelSet::stereo())
        : MockLatencyPlugin (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                              .withInput ("Sidechain", sidechain, true)
                                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const int sidechainChannels = getBus (true, 1)->getNumberOfChannels();
        for (int c = 0; c < 2; ++c)
        {
            if (c < sidechainChannels)
                buffer.copyFrom (c, 0, buffer, 2 + c, 0, buffer.getNumSamples());
            else
                buffer.clear (c, 0, buffer.getNumSamples());
        }
    }
};

//==============================================================================
/** "SorvelMockFormat": a plug-in format that exists only in the test build and
    is registered with the node's formats the first time a suite asks for it.
    What it creates is decided per test case by ScopedMockPluginFactory. */
class MockAudioPluginFormat : public juce::AudioPluginFormat
{
public:
    using Factory = std::function<std::unique_ptr<juce::AudioPluginInstance> (const juce::PluginDescription&, double, int)>;

    static MockAudioPluginFormat& getInstance()
    {
        static MockAudioPluginFormat* instance = []
        {
            auto format = std::make_unique<MockAudioPluginFormat>();
            auto* raw = format.get();
            SorvelNodes::SorvelExternalPluginNode::registerPluginFormat (std::move (format));
            return raw;
        }();
        return *instance;
    }

    static juce::PluginDescription makeMockDescription (const juce::String& name)
    {
        juce::PluginDescription d;
        d.name = name;
        d.descriptiveName = name;
        d.pluginFormatName = "SorvelMockFormat";
        d.manufacturerName = "Sorvel Test Harness";
        d.version = "1.0.0";
        d.fileOrIdentifier = "mock://" + name.toLowerCase().replaceCharacter (' ', '-');
        d.numInputChannels = 2;
        d.numOutputChannels = 2;
        return d;
    }

    void setInstanceFactory (Factory factory)
    {
        const juce::ScopedLock sl (lock);
        instanceFactory = std::move (factory);
    }

    std::atomic<int> creationCount { 0 };

    juce::String getName() const override                                               { return "SorvelMockFormat"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override                  { return false; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override        { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override                { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override                 { return true; }
    bool canScanForPlugins() const override                                             { return false; }
    bool isTrivialToScan() const override                                               { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override                         { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription& description, double rate, int block,
                               PluginCreationCallback callback) override
    {
        Factory factory;
        {
            const juce::ScopedLock sl (lock);
            factory = instanceFactory;
        }

        std::unique_ptr<juce::AudioPluginInstance> instance;
        if (factory)
            instance = factory (description, rate, block);
        ++creationCount;
        const bool created = instance != nullptr;
        callback (std::move (instance), created ? juce::String() : juce::String ("no instance"));
    }

    juce::CriticalSection lock;
    Factory instanceFactory;
};

/** Installs a factory for one test case; the format creates nothing afterwards. */
struct ScopedMockPluginFactory
{
    explicit ScopedMockPluginFactory (MockAudioPluginFormat::Factory factory)
    {
        MockAudioPluginFormat::getInstance().setInstanceFactory (std::move (factory));
    }

    ~ScopedMockPluginFactory() { MockAudioPluginFormat::getInstance().setInstanceFactory ({}); }
};

//==============================================================================
/** Graph services that count what a node asks of the graph. */
struct CountingGraphServices : public sorvel::INodeGraphServices
{
    bool isShuttingDown() const override                       { return shuttingDown.load(); }
    bool isEditlessSession() const override                    { return false; }
    bool isRebuildSuppressed() const override                  { return suppressed.load(); }
    void requestGraphRebuild (std::function<void (bool)>) override { ++rebuildRequests; }
    void notifyNodeStateChanged() override                     { ++stateChanges; }
    void setNodeDisplayName (uint32_t, const juce::String& name) override
    {
        const juce::ScopedLock sl (lock);
        lastName = name;
        ++renames;
    }

    juce::String getLastName() const
    {
        const juce::ScopedLock sl (lock);
        return lastName;
    }

    std::atomic<bool> shuttingDown { false }, suppressed { false };
    std::atomic<int> rebuildRequests { 0 }, stateChanges { 0 }, renames { 0 };
    juce::CriticalSection lock;
    juce::String lastName;
};

/** Waits on a condition while the harness pumps the message thread (bounded). */
inline bool waitUntil (const std::function<bool()>& predicate, int timeoutMs = 10000)
{
    return sorvel::tests::waitForPluginCondition (predicate, timeoutMs);
}

/** Returns once the work the node posted before the call has run. The node
    posts where MessageThreadInvoker sends work, the headless message thread
    in a headless run, so the framework's thread is no barrier for it. */
inline bool letNodePostsRun()
{
    return sorvel::MessageThreadInvoker::invokeBlocking ([] { return true; }, 20000);
}

/** Runs fn on the framework's message thread and waits for it (bounded). */
inline bool runOnMessageThread (std::function<void()> fn)
{
    return sorvel::tests::runOnPluginMessageThread (std::move (fn));
}

} // namespace SorvelTests
