#include "TestEngine.h"
#include "TestSignals.h"

#include <set>
#include <thread>

namespace audioengine::tests
{

namespace
{
    /** Records the blocks it is given; optionally applies a gain. */
    class ProbePlugin : public Plugin
    {
    public:
        static inline const char* typeName = "probe";
        explicit ProbePlugin (const PluginCreationInfo& info) : Plugin (info) {}

        juce::String getPluginType() override { return typeName; }

        void initialise (const PluginInitialisationInfo& info) override
        {
            preparedBlockSize = info.blockSizeSamples;
            ++numInitialises;
        }

        void deinitialise() override { ++numDeinitialises; }

        void applyToBuffer (const PluginRenderContext& context) override
        {
            ++numCalls;
            maxBlock = juce::jmax (maxBlock, context.bufferNumSamples);
            bufferSizesMatch = bufferSizesMatch && context.destBuffer != nullptr
                                 && context.destBuffer->getNumSamples() == context.bufferNumSamples
                                 && context.bufferStartSample == 0;
        }

        int preparedBlockSize = 0, numInitialises = 0, numDeinitialises = 0, numCalls = 0, maxBlock = 0;
        bool bufferSizesMatch = true;
    };

    constexpr double rate = 48000.0;

    juce::File writeTestFile (const juce::String& name, const juce::AudioBuffer<float>& audio)
    {
        auto folder = getTestSandbox().getChildFile ("edits");
        folder.createDirectory();
        auto file = folder.getChildFile (name);
        writeWavFile (file, audio, rate);
        return file;
    }

    /** Distinct values everywhere, so a gap, a repeat or a shift shows. */
    juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples)
    {
        juce::Random random (42);
        juce::AudioBuffer<float> audio (numChannels, numSamples);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                audio.setSample (c, i, random.nextFloat() * 1.6f - 0.8f);

        return audio;
    }

    juce::AudioBuffer<float> makeSine (double frequency, int numSamples)
    {
        juce::AudioBuffer<float> audio (1, numSamples);

        for (int i = 0; i < numSamples; ++i)
            audio.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

        return audio;
    }

    /** Drives the context like a device: blocks of the given sizes, in turn, into a capture buffer. */
    juce::AudioBuffer<float> capture (EditPlaybackContext& context, int numChannels, int totalSamples,
                                      std::initializer_list<int> blockSizes)
    {
        juce::AudioBuffer<float> out (numChannels, totalSamples);
        out.clear();
        std::vector<int> sizes (blockSizes);
        size_t next = 0;

        for (int done = 0; done < totalSamples;)
        {
            const auto num = juce::jmin (sizes[next++ % sizes.size()], totalSamples - done);
            float* channels[8] = {};

            for (int c = 0; c < numChannels; ++c)
                channels[c] = out.getWritePointer (c, done);

            context.renderBlock (channels, numChannels, num);
            done += num;
        }

        return out;
    }

    std::unique_ptr<Edit> makeEditWithClip (Engine& engine, const juce::File& file, double length)
    {
        auto edit = Edit::createSingleTrackEdit (engine);
        auto* track = edit->getAudioTracks().getFirst();
        track->insertWaveClip ("clip", file, { { 0.0, length }, 0.0 }, false);
        return edit;
    }
}

class EditTests : public juce::UnitTest
{
public:
    EditTests() : juce::UnitTest ("Edits and playback", "audioengine") {}

    void runTest() override
    {
        auto engine = createHeadlessEngine ("edits");
        engine->getPluginManager().createBuiltInType (std::make_unique<PluginManager::BuiltInTypeFor<ProbePlugin>> (ProbePlugin::typeName));

        beginTest ("A 2 s clip plays through a master gain plug-in without gaps or repeats");
        {
            const auto source = makeNoise (2, 96000);
            const auto file = writeTestFile ("noise.wav", source);
            auto edit = makeEditWithClip (*engine, file, 2.0);

            auto gain = edit->getPluginCache().createNewPlugin (VolumeAndPanPlugin::xmlTypeName, {});
            expect (gain != nullptr);
            edit->getMasterTrack()->pluginList.insertPlugin (gain, -1);
            auto* volume = dynamic_cast<VolumeAndPanPlugin*> (gain.get());
            volume->volParam->setParameter (0.5f, juce::sendNotification);

            auto& transport = edit->getTransport();
            transport.ensureContextAllocated();
            auto* context = edit->getCurrentPlaybackContext();
            expect (context != nullptr && context->isPlaybackGraphAllocated());
            context->setFormat (rate, 512);
            transport.play (false);
            expect (transport.isPlaying(), "play is synchronous");

            const auto out = capture (*context, 2, 96000 + 4800, { 300, 2048, 1, 777, 512 });
            int mismatches = 0;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    if (out.getSample (c, i) != (i < 96000 ? source.getSample (c, i) * 0.5f : 0.0f))
                        ++mismatches;

            expectEquals (mismatches, 0);
            expectWithinAbsoluteError (transport.getPosition(), (96000 + 4800) / rate, 1.0e-9);
            expect (transport.isPlaying(), "the transport does not stop by itself at the end");
        }

        beginTest ("A device block of 2048 frames reaches plug-ins prepared at 512 as four blocks");
        {
            auto edit = Edit::createSingleTrackEdit (*engine);
            auto plugin = edit->getPluginCache().createNewPlugin (ProbePlugin::typeName, {});
            auto* probe = dynamic_cast<ProbePlugin*> (plugin.get());
            edit->getMasterTrack()->pluginList.insertPlugin (plugin, 0);

            edit->getTransport().ensureContextAllocated();
            auto* context = edit->getCurrentPlaybackContext();
            context->setFormat (rate, 512);
            expectEquals (probe->preparedBlockSize, 512);

            probe->numCalls = 0;
            capture (*context, 2, 2048, { 2048 });
            expectEquals (probe->numCalls, 4, "plug-ins also run while stopped");
            expectEquals (probe->maxBlock, 512);
            expect (probe->bufferSizesMatch, "the buffer is exactly the block, from sample 0");

            plugin->setEnabled (false);
            probe->numCalls = 0;
            capture (*context, 2, 2048, { 2048 });
            expectEquals (probe->numCalls, 0, "a disabled plug-in is not called");

            edit->getTransport().freePlaybackContext();
            expectEquals (probe->numDeinitialises, 1);
        }

        beginTest ("Clips play at speed ratios 0.25 and 4 with every resampling quality");
        {
            const auto file = writeTestFile ("sine1k.wav", makeSine (1000.0, 4 * 48000));

            for (auto quality : { ResamplingQuality::lagrange, ResamplingQuality::sincFast,
                                  ResamplingQuality::sincMedium, ResamplingQuality::sincBest })
            {
                for (double speed : { 0.25, 4.0 })
                {
                    auto edit = makeEditWithClip (*engine, file, 4.0 / speed);
                    auto* clip = dynamic_cast<WaveAudioClip*> (edit->getAudioTracks()[0]->getClips()[0]);
                    clip->setSpeedRatio (speed);
                    clip->setResamplingQuality (quality);
                    expect (clip->getResamplingQuality() == quality);

                    edit->getTransport().ensureContextAllocated();
                    auto* context = edit->getCurrentPlaybackContext();
                    context->setFormat (rate, 512);
                    edit->getTransport().play (false);

                    const auto out = capture (*context, 2, 48000, { 512 });
                    const auto measured = measureFrequency (out.getReadPointer (0, 4800), 38400, rate);
                    expectWithinAbsoluteError (measured, 1000.0 * speed, 1000.0 * speed * 0.005,
                                               "quality " + juce::String ((int) quality) + ", speed " + juce::String (speed));
                    expectEquals (out.getMagnitude (1, 4800, 38400), out.getMagnitude (0, 4800, 38400),
                                  "a mono clip feeds both channels");
                }
            }
        }

        beginTest ("play, stop, setPosition and loop wrap through a device callback");
        {
            juce::AudioBuffer<float> ramp (1, 96000);
            for (int i = 0; i < ramp.getNumSamples(); ++i)
                ramp.setSample (0, i, (float) (i + 1) / 96000.0f);

            const auto file = writeTestFile ("ramp.wav", ramp);
            auto edit = makeEditWithClip (*engine, file, 2.0);
            auto& transport = edit->getTransport();
            transport.ensureContextAllocated();
            auto* context = edit->getCurrentPlaybackContext();
            context->setFormat (rate, 256);

            auto stopped = capture (*context, 2, 1000, { 1000 });
            expectEquals (stopped.getMagnitude (0, 0, 1000), 0.0f, "silence while stopped");
            expectEquals (transport.getPosition(), 0.0);

            transport.play (false);
            auto first = capture (*context, 2, 1000, { 300 });
            expectEquals (first.getSample (0, 0), ramp.getSample (0, 0));
            expectEquals (first.getSample (0, 999), ramp.getSample (0, 999));
            expectWithinAbsoluteError (transport.getPosition(), 1000 / rate, 1.0e-12);

            transport.stop (false, false);
            expect (! transport.isPlaying());
            capture (*context, 2, 500, { 500 });
            expectWithinAbsoluteError (transport.getPosition(), 1000 / rate, 1.0e-12, "stop keeps the position");

            transport.play (false);
            auto resumed = capture (*context, 2, 10, { 10 });
            expectEquals (resumed.getSample (0, 0), ramp.getSample (0, 1000), "play continues where it stopped");

            transport.setPosition (1.0);
            auto moved = capture (*context, 2, 10, { 10 });
            expectEquals (moved.getSample (0, 0), ramp.getSample (0, 48000));

            transport.setLoopRange ({ 0.5, 0.6 });
            transport.setLooping (true);
            transport.setPosition (0.55);
            auto looped = capture (*context, 2, 4800, { 1000 });
            expectEquals (looped.getSample (0, 2399), ramp.getSample (0, 28799), "last sample before the loop end");
            expectEquals (looped.getSample (0, 2400), ramp.getSample (0, 24000), "wrapped to the loop start");
            expectEquals (looped.getSample (0, 4799), ramp.getSample (0, 26399));
        }

        beginTest ("Structural changes wait for the last reallocation inhibitor");
        {
            const auto file = writeTestFile ("inhibit.wav", makeNoise (1, 4800));
            auto edit = Edit::createSingleTrackEdit (*engine);
            auto& transport = edit->getTransport();
            transport.play (false);
            auto* context = edit->getCurrentPlaybackContext();
            expect (context != nullptr, "play makes a context");
            context->setFormat (rate, 512);

            {
                TransportControl::ReallocationInhibitor inhibitor (transport);
                edit->getAudioTracks()[0]->insertWaveClip ("late", file, { { 0.0, 0.1 }, 0.0 }, false);
                transport.setPosition (0.0);
                expectEquals (capture (*context, 2, 512, { 512 }).getMagnitude (0, 0, 512), 0.0f, "not rebuilt yet");
            }

            transport.setPosition (0.0);
            expect (capture (*context, 2, 512, { 512 }).getMagnitude (0, 0, 512) > 0.0f, "rebuilt on release");
            expectWithinAbsoluteError (edit->getLength(), 0.1, 1.0e-12);
        }

        beginTest ("Edits are made concurrently on eight threads");
        {
            std::mutex lock;
            std::set<juce::String> ids;
            std::vector<std::thread> threads;
            std::atomic<int> failures { 0 };
            const auto file = writeTestFile ("shared.wav", makeNoise (2, 4800));

            for (int t = 0; t < 8; ++t)
            {
                threads.emplace_back ([&]
                {
                    for (int i = 0; i < 10; ++i)
                    {
                        auto edit = Edit::createSingleTrackEdit (*engine);

                        if (edit == nullptr || edit->getAudioTracks().size() != 1 || edit->getMasterTrack() == nullptr)
                        {
                            ++failures;
                            continue;
                        }

                        auto clip = edit->getAudioTracks()[0]->insertWaveClip ("c", file, { { 0.0, 0.1 }, 0.0 }, true);

                        if (clip == nullptr || ! clip->getAudioFile().isValid())
                            ++failures;

                        std::lock_guard<std::mutex> sl (lock);
                        ids.insert (edit->getProjectItemID().toString());
                    }
                });
            }

            for (auto& t : threads)
                t.join();

            expectEquals (failures.load(), 0);
            expectEquals ((int) ids.size(), 80, "every edit has its own id");
            expectEquals (engine->getActiveEdits().size(), 0);
        }

        beginTest ("Plug-in types: registered once, made by name, kept from the edit state");
        {
            auto& plugins = engine->getPluginManager();
            plugins.createBuiltInType (std::make_unique<PluginManager::BuiltInTypeFor<VolumeAndPanPlugin>> (ProbePlugin::typeName));
            auto edit = Edit::createSingleTrackEdit (*engine);
            auto probe = edit->getPluginCache().createNewPlugin (ProbePlugin::typeName, {});
            expect (dynamic_cast<ProbePlugin*> (probe.get()) != nullptr, "a second type of the same name is ignored");
            expect (edit->getPluginCache().createNewPlugin ("nonexistent", {}) == nullptr);

            auto* track = edit->getAudioTracks()[0];
            expect (track->getVolumePlugin() != nullptr, "new tracks get a volume plug-in");
            track->pluginList.insertPlugin (probe, 0);
            expect (probe->getOwnerTrack() == track);
            expectEquals (track->pluginList.indexOf (probe.get()), 0);

            juce::ValueTree unknown ("PLUGIN");
            unknown.setProperty ("type", "fromElsewhere", nullptr);
            track->state.appendChild (unknown, nullptr);

            Edit::Options options { *engine, edit->state.createCopy() };
            auto copy = Edit::createEdit (options);
            auto* copiedTrack = copy->getAudioTracks()[0];
            expectEquals (copiedTrack->pluginList.size(), 2);
            expect (dynamic_cast<ProbePlugin*> (copiedTrack->pluginList[0]) != nullptr);
            expect (copiedTrack->state.getChildWithProperty ("type", "fromElsewhere").isValid(), "unknown types stay as state");

            probe->removeFromParent();
            expectEquals (track->pluginList.size(), 1);
            expect (probe->getOwnerTrack() == nullptr);
        }

        beginTest ("The edit node plays the clips at the play head's timeline position");
        {
            const auto source = makeNoise (2, 9600);
            const auto file = writeTestFile ("node.wav", source);
            auto edit = makeEditWithClip (*engine, file, 0.2);

            graph::PlayHead playHead;
            graph::PlayHeadState playHeadState (playHead);
            ProcessState processState (playHeadState, &edit->getTempoSequence());
            CreateNodeParams params { processState, rate, 256 };
            params.includePlugins = false;
            params.includeMasterPlugins = false;
            params.forRendering = true;

            auto graph = graph::node_player_utils::prepareToPlay (createNodeForEdit (*edit, params), nullptr, rate, 256);
            expect (graph != nullptr);
            expectEquals (graph->rootNode->getNodeProperties().numberOfChannels, 2);

            juce::AudioBuffer<float> out (2, 256);
            MidiMessageArray midi;
            auto runBlock = [&] (int64_t start)
            {
                out.clear();
                processState.update (rate, { start, start + 256 }, ProcessState::UpdateContinuityFlags::no);
                graph::Node::ProcessContext context { 256, { start, start + 256 }, { buffer::toView (out), midi } };
                graph::node_player_utils::processGraph (*graph, context);
            };

            runBlock (0);
            expectEquals (out.getMagnitude (0, 256), 0.0f, "silent while the play head is stopped");

            playHead.setPosition (1000);
            playHead.play();
            runBlock (256);
            expectEquals (out.getSample (0, 0), source.getSample (0, 1000));
            runBlock (512);
            expectEquals (out.getSample (1, 10), source.getSample (1, 1266));

            Edit::Options none { *engine, createEmptyEdit (*engine) };
            none.numAudioTracks = 1;
            auto empty = Edit::createEdit (none);
            expect (createNodeForEdit (*empty, params) == nullptr, "nothing to play gives no node");
        }
    }
};

static EditTests editTests;

} // namespace audioengine::tests
