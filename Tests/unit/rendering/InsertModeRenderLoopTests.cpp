// The block loop's arithmetic (output counts with tail, conversion and
// varispeed; latency never counts) and its refusals of unusable contexts.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/Playback/SafeNodePlayer.h>
#include <sorvel_core/interfaces/IUnifiedGraphBuildSource.h>
#include <sorvel_core/interfaces/IUnifiedGraphBuilder.h>
#include <sorvel_core/utils/AudioThreadDetection.h>
#include <sorvel_engine_bridge/render/RenderPipelineBuilder.h>

#include <cmath>

namespace sorvel::tests::insert_mode_render_loop
{

namespace
{
    /** Keeps the block the loop hands over; builds nothing. */
    struct LoopStubBuilder final : public IUnifiedGraphBuilder
    {
        std::unique_ptr<GraphBuildResult> build (IUnifiedGraphBuildSource&) override { return nullptr; }
        bool isInsertMode() const override { return true; }
        void setInsertMode (bool) override {}
        const juce::AudioBuffer<float>* getInsertModeBuffer() const override { return buffer; }
        void setInsertModeBuffer (const juce::AudioBuffer<float>* b, int n, double) override { buffer = b; frames = n; }

        const juce::AudioBuffer<float>* buffer = nullptr;
        int frames = 0;
    };

    /** Plays the stub's block through a delay of `latency` samples and reports
        that delay, the way a look-ahead processor would; a poison value turns
        one sample into NaN. */
    class LoopDelayNode final : public audioengine::graph::Node
    {
    public:
        LoopDelayNode (LoopStubBuilder& b, int channels, int latencySamples)
            : builder (b), numChannels (channels), latency (latencySamples), delay (channels, latencySamples + 8192) { delay.clear(); }

        audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, numChannels, latency, 0x1A7E }; }

        void process (ProcessContext& context) override
        {
            const auto n = (int) context.numSamples;
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < numChannels; ++c)
                {
                    const auto* in = builder.buffer;
                    const float x = in != nullptr && c < in->getNumChannels() && i < builder.frames ? in->getSample (c, i) : 0.0f;
                    const int size = delay.getNumSamples();
                    delay.setSample (c, (writeIndex + i) % size, x);
                    const float y = delay.getSample (c, (writeIndex + i - latency + size) % size);
                    context.buffers.audio.getChannel ((uint32_t) c)[i] = (y == poison) ? std::nanf ("") : y;
                }
            writeIndex = (writeIndex + n) % delay.getNumSamples();
        }
        using audioengine::graph::Node::process;

        float poison = 1000.0f;

    private:
        LoopStubBuilder& builder;
        const int numChannels, latency;
        juce::AudioBuffer<float> delay;
        int writeIndex = 0;
    };

    /** A reader over a buffer held in memory. */
    class LoopMemoryReader final : public juce::AudioFormatReader
    {
    public:
        explicit LoopMemoryReader (const juce::AudioBuffer<float>& b) : juce::AudioFormatReader (nullptr, "memory"), data (b)
        {
            sampleRate = 44100.0;
            numChannels = (unsigned int) b.getNumChannels();
            lengthInSamples = b.getNumSamples();
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* dest, int numDestChannels, int startOffset, juce::int64 start, int num) override
        {
            for (int c = 0; c < numDestChannels; ++c)
                if (dest[c] != nullptr)
                    for (int i = 0; i < num; ++i)
                    {
                        const auto pos = start + i;
                        const float v = c < data.getNumChannels() && pos >= 0 && pos < data.getNumSamples() ? data.getSample (c, (int) pos) : 0.0f;
                        reinterpret_cast<float*> (dest[c])[startOffset + i] = v;
                    }
            return true;
        }

    private:
        const juce::AudioBuffer<float>& data;
    };

    /** A 44.1 kHz context over the whole reader, as wide as its source. */
    BlockRenderContext loopContext (juce::AudioFormatReader& reader, LoopStubBuilder& stub, SafeNodePlayer& player)
    {
        BlockRenderContext context;
        context.reader = &reader;
        context.sourceLength = reader.lengthInSamples;
        context.sourceSampleRate = 44100.0;
        context.outputSampleRate = 44100.0;
        context.sourceChannels = (int) reader.numChannels;
        context.graphChannels = (int) reader.numChannels;
        context.graphBuilder = &stub;
        context.player = &player;
        return context;
    }

    juce::AudioBuffer<float> loopRamp (int channels, int frames)
    {
        juce::AudioBuffer<float> b (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                b.setSample (c, i, (float) ((i % 997) - 498) / 1000.0f * (c == 0 ? 1.0f : -0.5f));
        return b;
    }
}

class InsertModeRenderLoopTests : public SorvelUnitTest
{
public:
    InsertModeRenderLoopTests() : SorvelUnitTest ("InsertModeRenderLoop", "Rendering") {}

    void runTest() override
    {
        struct CountCase { const char* name; juce::int64 length; double sourceRate, outputRate, ratio; bool tail; double tailSeconds; int latency; juce::int64 expected; };
        const CountCase counts[] = {
            { "Unity ratio - no resampling, no tail, no latency", 48000, 48000.0, 48000.0, 1.0, false, 0.0, 0, 48000 },
            { "With tail rendering enabled", 48000, 48000.0, 48000.0, 1.0, true, 2.0, 0, 144000 },
            { "Resampling 96kHz to 44.1kHz", 96000, 96000.0, 44100.0, 1.0, false, 0.0, 0, 44100 },
            { "Latency does not increase caller-visible count", 48000, 48000.0, 48000.0, 1.0, false, 0.0, 512, 48000 },
            { "Unity ratio exact count - no off-by-one from ceil", 44100, 44100.0, 44100.0, 1.0, false, 0.0, 0, 44100 },
            { "Varispeed 2x halves output count", 48000, 48000.0, 48000.0, 2.0, false, 0.0, 0, 24000 },
            { "Tail enabled but zero length is same as disabled", 48000, 48000.0, 48000.0, 1.0, true, 0.0, 0, 48000 },
            { "Tail extends output length - calculateOutputSampleCount", 24000, 48000.0, 48000.0, 1.0, true, 1.0, 0, 72000 },
            { "Combined resampling + tail calculation", 96000, 96000.0, 48000.0, 1.0, true, 0.5, 0, 72000 },
            { "48 kHz to 44.1 kHz rounds up", 48001, 48000.0, 44100.0, 1.0, false, 0.0, 0, 44101 },
        };
        for (const auto& c : counts)
        {
            beginTest (c.name);
            BlockRenderContext context;
            context.sourceLength = c.length;
            context.sourceSampleRate = c.sourceRate;
            context.outputSampleRate = c.outputRate;
            context.varispeedRatio = c.ratio;
            context.tailEnabled = c.tail;
            context.tailSeconds = c.tailSeconds;
            context.latencySamples = c.latency;
            expectEquals (RenderPipelineBuilder::computeTotalOutputSamples (context), c.expected);
        }

        beginTest ("A graph reporting 64 samples of latency: output aligned with the input, same length, 64 trimmed");
        {
            const OfflineRenderWorkerScope worker;
            const int frames = 5000;    // not a multiple of the block
            const auto input = loopRamp (2, frames);
            LoopMemoryReader reader (input);
            LoopStubBuilder stub;
            SafeNodePlayer player;
            player.setNode (std::make_unique<LoopDelayNode> (stub, 2, 64), 44100.0, 512);
            expect (player.hasNode());

            auto context = loopContext (reader, stub, player);
            context.latencySamples = 64;
            juce::AudioBuffer<float> collected (2, frames + 2048);
            collected.clear();
            juce::int64 expectedPosition = 0;
            bool positionsInOrder = true;
            context.sink = [&] (const juce::AudioBuffer<float>& b, int n, juce::int64 at)
            {
                positionsInOrder = positionsInOrder && at == expectedPosition;
                for (int c = 0; c < 2; ++c)
                    collected.copyFrom (c, (int) at, b, c, 0, n);
                expectedPosition += n;
                return true;
            };
            juce::AudioBuffer<float> noCapture;
            const auto result = RenderPipelineBuilder::renderBlocks (context, noCapture);
            expect (result.errorMessage.isEmpty(), result.errorMessage);
            expectEquals (result.samplesWritten, (juce::int64) frames);
            expectEquals (result.latencySamplesTrimmed, (juce::int64) 64);
            expect (positionsInOrder, "sink positions must follow each other");
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                    worst = std::max (worst, std::abs (collected.getSample (c, i) - input.getSample (c, i)));
            expectEquals (worst, 0.0f, "output must equal the input once the latency is dropped");

            // The capture copy is bounded by its buffer: a short one is an error, never an overrun.
            LoopStubBuilder stub2;
            SafeNodePlayer player2;
            player2.setNode (std::make_unique<LoopDelayNode> (stub2, 2, 0), 44100.0, 512);
            context.graphBuilder = &stub2;
            context.player = &player2;
            context.latencySamples = 0;
            context.sink = {};
            juce::AudioBuffer<float> shortCapture (2, 1000);
            const auto clipped = RenderPipelineBuilder::renderBlocks (context, shortCapture);
            expect (clipped.errorMessage.startsWith ("Capture buffer too short"), clipped.errorMessage);
            expectEquals (clipped.samplesWritten, (juce::int64) 1000);
            expectEquals (shortCapture.getSample (0, 999), input.getSample (0, 999));
            player.setNode (nullptr, 44100.0, 512);
            player2.setNode (nullptr, 44100.0, 512);
        }

        beginTest ("Non-finite output fails the render, or is replaced by zeros under the replacing policy");
        {
            const OfflineRenderWorkerScope worker;
            auto input = loopRamp (1, 2000);
            input.setSample (0, 700, 1000.0f);  // the node's poison value
            LoopMemoryReader reader (input);
            for (int policy : { 0, 1 })
            {
                LoopStubBuilder stub;
                SafeNodePlayer player;
                player.setNode (std::make_unique<LoopDelayNode> (stub, 1, 0), 44100.0, 512);
                auto context = loopContext (reader, stub, player);
                context.nonFinitePolicy = policy;
                float atPoison = -1.0f;
                context.sink = [&atPoison] (const juce::AudioBuffer<float>& b, int n, juce::int64 at)
                {
                    if (at <= 700 && 700 < at + n)
                        atPoison = b.getSample (0, (int) (700 - at));
                    return true;
                };
                juce::AudioBuffer<float> noCapture;
                const auto result = RenderPipelineBuilder::renderBlocks (context, noCapture);
                if (policy == 0)
                    expectEquals (result.errorMessage, juce::String ("Non-finite render output (1)"));
                else
                {
                    expect (result.errorMessage.isEmpty(), result.errorMessage);
                    expectEquals (atPoison, 0.0f);
                    expectEquals (result.samplesWritten, (juce::int64) 2000);
                }
                player.setNode (nullptr, 44100.0, 512);
            }
        }

        beginTest ("Render loop refuses unusable contexts before touching anything");
        {
            struct ErrorCase { const char* name; std::function<void (BlockRenderContext&)> change; const char* expected; };
            // Placeholders that a refused context never dereferences.
            auto* fakeBuilder = reinterpret_cast<IUnifiedGraphBuilder*> (0x10);
            auto* fakePlayer = reinterpret_cast<SafeNodePlayer*> (0x20);
            const ErrorCase cases[] = {
                { "null graph builder", [] (BlockRenderContext& c) { c.graphBuilder = nullptr; c.player = nullptr; }, "Missing graph builder or node player" },
                { "zero sample rate", [] (BlockRenderContext& c) { c.sourceSampleRate = 0.0; }, "Invalid sample rates" },
                { "zero source channels", [] (BlockRenderContext& c) { c.sourceChannels = 0; }, "Invalid source channel count: 0" },
                { "zero graph channels", [] (BlockRenderContext& c) { c.graphChannels = 0; }, "Invalid block size or channel count" },
                { "zero block size", [] (BlockRenderContext& c) { c.blockSize = 0; }, "Invalid block size or channel count" },
            };
            for (const auto& e : cases)
            {
                BlockRenderContext context;
                context.sourceLength = 480;
                context.sourceSampleRate = 48000.0;
                context.outputSampleRate = 48000.0;
                context.sourceChannels = 2;
                context.graphChannels = 2;
                context.graphBuilder = fakeBuilder;
                context.player = fakePlayer;
                int sinkCalls = 0;
                context.sink = [&sinkCalls] (const juce::AudioBuffer<float>&, int, juce::int64) { ++sinkCalls; return true; };
                e.change (context);
                juce::AudioBuffer<float> work (2, 480);
                const auto result = RenderPipelineBuilder::renderBlocks (context, work);
                expectEquals (result.errorMessage, juce::String (e.expected), e.name);
                expectEquals (result.samplesWritten, (juce::int64) 0, e.name);
                expect (! result.cancelled, e.name);
                expectEquals (sinkCalls, 0, e.name);
            }
        }
    }
};

static InsertModeRenderLoopTests insertModeRenderLoopTests;

} // namespace sorvel::tests::insert_mode_render_loop
