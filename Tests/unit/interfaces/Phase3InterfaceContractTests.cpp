#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/interfaces/IAudioFileReader.h>
#include <sorvel_core/interfaces/IAutomationSource.h>
#include <sorvel_core/interfaces/IClipSource.h>
#include <sorvel_core/interfaces/IEditHost.h>
#include <sorvel_core/interfaces/IFileCache.h>
#include <sorvel_core/interfaces/IMessageThreadDeferral.h>
#include <sorvel_core/interfaces/IPluginHost.h>

namespace sorvel::tests
{

/** The null objects of the service interfaces: inert, never throwing, each
    reporting absence in its interface's own terms, one per process. */
class Phase3InterfaceContractTests : public SorvelUnitTest
{
public:
    Phase3InterfaceContractTests() : SorvelUnitTest ("Phase3 Interface Contracts", "interfaces") {}

    void runTest() override
    {
        beginTest ("NullFileCache reports miss on every lookup, also after store");
        {
            IFileCache& cache = NullFileCache::shared();
            cache.store ("key", juce::File ("/never/written.wav"));
            cache.invalidate ("key");
            cache.invalidateAll();
            cache.store ("key", juce::File ("/never/written.wav"));
            auto result = cache.lookup ("key");
            expect (! result.hit, "Null cache reports hit=false");
            expect (! result.absolutePath.has_value(), "Null cache leaves absolutePath unset on miss");
            expect (result.generation == 0, "Null cache generation defaults to 0");
        }

        beginTest ("NullClipSource and NullEditHost report invalid ids and nothing found");
        {
            IClipSource& clips = NullClipSource::shared();
            expect (clips.insertClip ("/tmp/never-exists.wav", 0.0) == kInvalidClipId);
            clips.removeClip (1);
            clips.moveClip (1, 2.0);
            clips.trimClip (1, 0.0, 1.0);
            clips.setClipGainDecibels (1, -6.0f);
            clips.setClipMuted (1, true);
            clips.removeAllClips();
            expect (! clips.getClipFilePath (1).has_value());

            IEditHost& edit = NullEditHost::shared();
            expect (edit.createTrack (TrackKind::Audio, "t") == kInvalidTrackId);
            expect (edit.getMasterTrackId() == kInvalidTrackId, "no edit, no master track");
            expect (! edit.routeTrack (1, 2));
            edit.unrouteTrack (1);
            edit.removeTrack (1);
            expect (! edit.getTrackKind (1).has_value());
            expect (! edit.getTrackName (1).has_value());
        }

        beginTest ("InlineMessageThreadDeferral runs work synchronously; empty work is safe");
        {
            IMessageThreadDeferral& deferral = InlineMessageThreadDeferral::shared();
            int calls = 0;
            deferral.deferToMessageThread ([&calls] { ++calls; });
            expectEquals (calls, 1, "the work ran before the call returned");
            deferral.deferToMessageThread ({});
            expect (deferral.isOnMessageThread());
        }

        beginTest ("NullAudioFileReader finds nothing and empties a non-empty buffer");
        {
            IAudioFileReader& reader = NullAudioFileReader::shared();
            expect (! reader.probe ("/tmp/never-exists.wav").has_value());

            juce::AudioBuffer<float> buffer (2, 512);
            buffer.setSample (0, 0, 0.5f);
            AudioFileInfo info;
            expect (reader.readToBuffer ("/tmp/never-exists.wav", buffer, info) == AudioReadStatus::FileNotFound);
            expectEquals ((int) AudioReadStatus::FileNotFound, 1);
            expectEquals (buffer.getNumChannels(), 0);
            expectEquals (buffer.getNumSamples(), 0);
            expect (info.numChannels == 0 && info.sampleRate == 0.0 && info.totalSamples == 0 && info.bitDepth == 0);
        }

        beginTest ("NullPluginHost loads nothing and calls back once, at once");
        {
            IPluginHost& host = NullPluginHost::shared();
            int calls = 0;
            PluginInstanceId id = 999;
            auto result = PluginLoadResult::Success;
            host.loadPluginAsync ("vst3:Vendor:Plugin", [&] (PluginInstanceId i, PluginLoadResult r) { ++calls; id = i; result = r; });
            expectEquals (calls, 1, "called before loadPluginAsync returned");
            expect (id == 0 && result == PluginLoadResult::NotFound);
            expectEquals ((int) PluginLoadResult::NotFound, 1);
            host.loadPluginAsync ("vst3:Vendor:Plugin", {});

            auto status = PluginLoadResult::Success;
            expect (host.loadPluginBlocking ("vst3:Vendor:Plugin", status) == 0 && status == PluginLoadResult::NotFound);

            host.unloadPlugin (1);
            expect (! host.setBypass (1, true));
            expect (! host.isBypassed (1).has_value());
            expect (! host.getPluginName (1).has_value());
            expectEquals (host.getNumParameters (1), 0);
            expect (! host.getParameterValue (1, 0).has_value());
            expect (! host.setParameterValue (1, 0, 0.5f));
            expect (! host.getParameterName (1, 0).has_value());
            expect (host.getStateBlob (1).empty());
            expect (! host.setStateBlob (1, { 1, 2, 3 }));
            expect (host.createEditor (1) == nullptr);
        }

        beginTest ("EmptyAutomationSource writes zeros only where asked");
        {
            IAutomationSource& automation = EmptyAutomationSource::shared();
            expect (automation.resolveParameter ("track:plugin:gain") == IAutomationSource::kInvalid);

            float block[16];
            std::fill (std::begin (block), std::end (block), 7.0f);
            automation.fillBlock (block, 1, 0, 8);
            expect (std::all_of (block, block + 8, [] (float v) { return v == 0.0f; }));
            expect (std::all_of (block + 8, block + 16, [] (float v) { return v == 7.0f; }), "nothing beyond count");

            std::fill (std::begin (block), std::end (block), 7.0f);
            automation.fillBlock (block, 1, 0, 0);
            automation.fillBlock (nullptr, 1, 0, 16);
            expect (std::all_of (std::begin (block), std::end (block), [] (float v) { return v == 7.0f; }), "count 0 leaves memory untouched");

            automation.writePoints (1, { { 44100, 1.0f, 0.0f } });
            expect (automation.readPoints (1).empty());
            expect (! automation.isAutomatable (1));
        }

        beginTest ("shared() returns the same instance");
        {
            expect (&NullPluginHost::shared() == &NullPluginHost::shared());
            expect (&NullAudioFileReader::shared() == &NullAudioFileReader::shared());
            expect (&NullFileCache::shared() == &NullFileCache::shared());
            expect (&NullClipSource::shared() == &NullClipSource::shared());
            expect (&NullEditHost::shared() == &NullEditHost::shared());
            expect (&EmptyAutomationSource::shared() == &EmptyAutomationSource::shared());
            expect (&InlineMessageThreadDeferral::shared() == &InlineMessageThreadDeferral::shared());
        }
    }
};

static Phase3InterfaceContractTests phase3InterfaceContractTests;

} // namespace sorvel::tests
