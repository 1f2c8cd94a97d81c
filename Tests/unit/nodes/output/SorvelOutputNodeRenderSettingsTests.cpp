#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/SettingsDefaults.h>

namespace sorvel::tests
{
namespace
{
using SorvelNodes::RenderSettings;
using SorvelNodes::SorvelOutputNode;
using SR = RenderSettings::SampleRateOption;
using BD = RenderSettings::BitDepthOption;
using FF = RenderSettings::FileFormat;
using CC = RenderSettings::ChannelCountOption;

std::unique_ptr<SorvelOutputNode> makeOutputNode (int id)
{
    return std::make_unique<SorvelOutputNode> (id, 0.0f, &DefaultSettingsStore::instance());
}

int countRenderSettingsChildren (const juce::ValueTree& tree)
{
    int n = 0;
    for (const auto& child : tree)
        n += child.hasType ("RenderSettings") ? 1 : 0;
    return n;
}

/** Writes a short silent WAV file of the given format. */
bool writeWav (const juce::File& file, double rate, int channels, int bits, int samples)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    juce::AudioBuffer<float> silence (channels, samples);
    silence.clear();
    return writer->writeFromAudioSampleBuffer (silence, 0, samples);
}
} // namespace

class SorvelOutputNodeRenderSettingsTests : public SorvelUnitTest
{
public:
    SorvelOutputNodeRenderSettingsTests() : SorvelUnitTest ("SorvelOutputNode RenderSettings", "Nodes") {}

    void runTest() override
    {
        beginTest ("Saving twice gives one RenderSettings child, and a saved state round-trips");
        {
            auto node = makeOutputNode (7001);
            auto settings = node->getRenderSettings();
            settings.fileFormat = FF::FLAC;
            settings.sampleRate = SR::Rate_96000;
            settings.channelCount = CC::Mono;
            settings.enableTailRendering = true;
            settings.tailLengthSeconds = 0.0;
            node->setRenderSettings (settings);

            auto saved = node->saveState();
            saved.appendChild (RenderSettings().saveToValueTree(), nullptr); // a stale second child

            auto other = makeOutputNode (7001);
            expect (other->loadState (saved));
            const auto resaved = other->saveState();
            expectEquals (countRenderSettingsChildren (resaved), 1);

            const auto loaded = other->getRenderSettings();
            expect (loaded.fileFormat == FF::FLAC && loaded.sampleRate == SR::Rate_96000 && loaded.channelCount == CC::Mono);
            expect (loaded.enableTailRendering && loaded.tailLengthSeconds == 0.0, "a zero tail with the tail on round-trips");
        }

        beginTest ("Loaded spellings: exact formats, trimmed channel words, old trees");
        {
            struct Case { const char* key; juce::var value; FF startFormat; std::function<bool (const RenderSettings&)> check; const char* what; };
            const Case cases[] = {
                { "fileFormat", "m4a", FF::FLAC, [] (auto& s) { return s.fileFormat == FF::WAV; }, "m4a loads as WAV" },
                { "fileFormat", "aac", FF::OGG, [] (auto& s) { return s.fileFormat == FF::WAV; }, "aac loads as WAV" },
                { "fileFormat", "FLAC", FF::OGG, [] (auto& s) { return s.fileFormat == FF::OGG; }, "FLAC in capitals keeps the previous format" },
                { "fileFormat", "mp3", FF::WAV, [] (auto& s) { return s.fileFormat == FF::MP3; }, "mp3" },
                { "channelCount", "  stereo  ", FF::WAV, [] (auto& s) { return s.channelCount == CC::Stereo; }, "padded stereo" },
                { "channelCount", "MONO", FF::WAV, [] (auto& s) { return s.channelCount == CC::Mono; }, "MONO" },
                { "channelCount", "surround", FF::WAV, [] (auto& s) { return s.channelCount == CC::GraphDefined; }, "an unknown word" },
                { "regexPattern", "take (\\d+)", FF::WAV, [] (auto& s) { return s.useRegex; }, "a pattern with a parenthesis turns the rule on" },
                { "regexPattern", "take_01", FF::WAV, [] (auto& s) { return ! s.useRegex; }, "a plain pattern leaves it off" },
                { "normalizationType", "LUFS", FF::WAV, [] (auto& s) { return s.normalizationType == 3; }, "lufs by name" },
                { "normalizationType", 2, FF::WAV, [] (auto& s) { return s.normalizationType == 2; }, "rms by number" },
                { "tailLengthSeconds", 1000.0, FF::WAV, [] (auto& s) { return s.tailLengthSeconds == 300.0; }, "a tail beyond 300 s is clamped" },
            };

            for (auto& c : cases)
            {
                RenderSettings s;
                s.fileFormat = c.startFormat;
                juce::ValueTree tree ("RenderSettings");
                tree.setProperty (c.key, c.value, nullptr);
                s.loadFromValueTree (tree);
                expect (c.check (s), c.what);
            }

            RenderSettings old;
            old.loadFromValueTree (juce::ValueTree ("RenderSettings"));
            expect (! old.enableTailRendering && old.tailLengthSeconds == 5.0 && old.channelCount == CC::GraphDefined,
                    "a child without tail keys or channelCount loads with the tail off, 5 s, graph channels");

            RenderSettings untouched;
            untouched.fileFormat = FF::AIFF;
            untouched.loadFromValueTree (juce::ValueTree ("SomethingElse"));
            expect (untouched.fileFormat == FF::AIFF, "a tree of another type changes nothing");
        }

        beginTest ("Explicit rate and depth choices are remembered across same-as-source");
        {
            auto node = makeOutputNode (7002);
            auto s = node->getRenderSettings();
            expect (s.lastExplicitSampleRate == SR::Rate_44100 && ! s.hasLastExplicitSampleRate);

            s.sampleRate = SR::Rate_96000;
            node->setRenderSettings (s);
            s = node->getRenderSettings();
            s.sampleRate = SR::SameAsSource;
            node->setRenderSettings (s);
            expect (node->getRenderSettings().lastExplicitSampleRate == SR::Rate_96000);
            expect (node->getRenderSettings().hasLastExplicitSampleRate);
        }

        beginTest ("The dither depth follows the settings and the source bit depth");
        {
            auto node = makeOutputNode (7003);
            expectEquals (node->getDitherBitDepth(), 32, "defaults: float pipeline, no dither");

            struct Case { int source; int expected; };
            for (auto c : { Case { 16, 16 }, Case { 24, 24 }, Case { 0, 32 }, Case { 40, 32 }, Case { -3, 32 } })
            {
                node->setSourceBitDepth (c.source);
                expectEquals (node->getDitherBitDepth(), c.expected, "source " + juce::String (c.source));
            }

            auto s = node->getRenderSettings();
            s.bitDepth = BD::Depth_24;
            node->setRenderSettings (s);
            node->setSourceBitDepth (16);
            expectEquals (node->getDitherBitDepth(), 24, "an explicit depth wins over the source");

            s.preserveOriginalFormat = true;
            node->setRenderSettings (s);
            expectEquals (node->getDitherBitDepth(), 16, "keeping the original format takes the source depth");

            auto core = std::make_shared<SorvelNodes::OutputProcessingCore> (7003);
            node->setProcessingCore (core);
            expectEquals (core->getTargetBitDepth(), 16, "a new core starts with the node's depth");
        }

        beginTest ("resolveSourceFormat reads the source and applies the choices");
        {
            ScopedTestFolder folder ("output_render_settings");
            const auto wav = folder.child ("source.wav");
            expect (writeWav (wav, 48000.0, 6, 24, 4800));

            RenderSettings s;
            const auto missing = s.resolveSourceFormat (folder.child ("missing.wav"), 0);
            expectEquals (missing.sampleRate, 44100.0);
            expectEquals (missing.bitDepth, 16);
            expectEquals (missing.numChannels, 2);

            s.channelCount = CC::SameAsSource;
            const auto same = s.resolveSourceFormat (wav, 2);
            expectEquals (same.sampleRate, 48000.0);
            expectEquals (same.bitDepth, 24);
            expectEquals (same.numChannels, 6);
            expectWithinAbsoluteError (same.durationSeconds, 0.1, 1.0e-9);

            s.channelCount = CC::Mono;
            s.sampleRate = SR::Rate_22050;
            s.bitDepth = BD::Depth_16;
            s.enableTailRendering = true;
            s.tailLengthSeconds = 2.0;
            const auto chosen = s.resolveSourceFormat (wav, 2);
            expectEquals (chosen.numChannels, 1);
            expectEquals (chosen.sampleRate, 22050.0);
            expectEquals (chosen.bitDepth, 16);
            expectWithinAbsoluteError (chosen.durationSeconds, 2.1, 1.0e-9);
        }

        beginTest ("The fingerprint follows the audible settings and returns when they are reverted");
        {
            auto node = makeOutputNode (7004);
            const auto base = node->computeParameterHash();

            const std::function<void (RenderSettings&)> edits[] = {
                [] (RenderSettings& s) { s.sampleRate = SR::Rate_48000; },
                [] (RenderSettings& s) { s.bitDepth = BD::Depth_16; },
                [] (RenderSettings& s) { s.normalizationType = 3; },
                [] (RenderSettings& s) { s.enableTailRendering = true; },
                [] (RenderSettings& s) { s.tailLengthSeconds = 7.5; },
                [] (RenderSettings& s) { s.encodingQuality = 0.9f; },
                [] (RenderSettings& s) { s.mp3Bitrate = 320; },
            };

            for (auto& edit : edits)
            {
                const auto before = node->getRenderSettings();
                auto changed = before;
                edit (changed);
                node->setRenderSettings (changed);
                expect (node->computeParameterHash() != base, "an audible change changes the hash");
                node->setRenderSettings (before);
                expect (node->computeParameterHash() == base, "reverting restores it");
            }

            auto s = node->getRenderSettings();
            s.filenameTemplate = "$filename_other";
            node->setRenderSettings (s);
            expect (node->computeParameterHash() == base, "templates are not part of the hash");
        }

        beginTest ("Templates come from the settings store unless a saved child names them");
        {
            auto node = makeOutputNode (7005);
            const auto defaults = node->getRenderSettings();
            expectEquals (defaults.filenameTemplate, juce::String (SettingsDefaults::kDefaultFilenameTemplate).isNotEmpty()
                                                         ? juce::String (SettingsDefaults::kDefaultFilenameTemplate) : juce::String ("$filename"));

            auto withoutChild = node->saveState();
            withoutChild.removeChild (withoutChild.getChildWithName ("RenderSettings"), nullptr);

            auto fresh = makeOutputNode (7005);
            expect (fresh->loadState (withoutChild));
            expectEquals (fresh->getRenderSettings().filenameTemplate, defaults.filenameTemplate);

            auto tree = node->saveState();
            auto child = tree.getChildWithName ("RenderSettings");
            child.setProperty ("filenameTemplate", "$filename_mastered", nullptr);
            child.setProperty ("pathTemplate", "$sourcedir/out", nullptr);
            expect (fresh->loadState (tree));
            expectEquals (fresh->getRenderSettings().filenameTemplate, juce::String ("$filename_mastered"));
            expectEquals (fresh->getRenderSettings().pathTemplate, juce::String ("$sourcedir/out"));
        }
    }
};

static SorvelOutputNodeRenderSettingsTests sorvelOutputNodeRenderSettingsTests;

} // namespace sorvel::tests
