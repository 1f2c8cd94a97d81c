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

/** What a component given no service may rely on: the null objects can be
    called with anything, and the answers callers branch on say "nothing
    there", so a caller never goes on with an object that does not exist. */
class InterfaceContractTests : public SorvelUnitTest
{
public:
    // The display name and category are the ones the catalogue lists.
    InterfaceContractTests() : SorvelUnitTest ("Interface Contracts", "interfaces") {}

    void runTest() override
    {
        beginTest ("A component without a cache never gets a cached file, also after storing one");
        {
            IFileCache& cache = NullFileCache::shared();
            cache.store ("key", juce::File ("/never/written.wav"));
            cache.invalidate ("key");
            cache.invalidateAll();
            cache.store ("key", juce::File ("/never/written.wav"));
            const auto result = cache.lookup ("key");
            expect (! result.hit && ! result.absolutePath.has_value());
        }

        beginTest ("Without an edit, nothing is created or routed and every query finds nothing");
        {
            IClipSource& clips = NullClipSource::shared();
            const auto clip = clips.insertClip ("/never/exists.wav", 0.0);
            expect (clip == kInvalidClipId, "a caller checks the id before using the clip");
            clips.moveClip (clip, 2.0);
            clips.trimClip (clip, 0.0, 1.0);
            clips.setClipGainDecibels (clip, -6.0f);
            clips.setClipMuted (clip, true);
            clips.removeClip (clip);
            clips.removeAllClips();
            expect (! clips.getClipFilePath (clip).has_value());

            IEditHost& edit = NullEditHost::shared();
            const auto track = edit.createTrack (TrackKind::Audio, "t");
            expect (track == kInvalidTrackId && edit.getMasterTrackId() == kInvalidTrackId);
            expect (! edit.routeTrack (track, edit.getMasterTrackId()), "routing reports failure");
            edit.unrouteTrack (track);
            edit.removeTrack (track);
            expect (! edit.getTrackKind (track).has_value() && ! edit.getTrackName (track).has_value());
        }

        beginTest ("Inline deferral runs the work before returning; empty work is safe");
        {
            IMessageThreadDeferral& deferral = InlineMessageThreadDeferral::shared();
            int calls = 0;
            deferral.deferToMessageThread ([&calls] { ++calls; });
            expectEquals (calls, 1);
            deferral.deferToMessageThread ({});
            expect (deferral.isOnMessageThread(), "code that asks before touching message-thread state goes ahead");
        }

        beginTest ("Without a reader no file is found, and no stale samples survive a read");
        {
            IAudioFileReader& reader = NullAudioFileReader::shared();
            expect (! reader.probe ("/never/exists.wav").has_value());

            juce::AudioBuffer<float> buffer (2, 512);
            buffer.setSample (0, 0, 0.5f);
            AudioFileInfo info;
            expect (reader.readToBuffer ("/never/exists.wav", buffer, info) != AudioReadStatus::Ok);
            expect (buffer.getNumChannels() == 0 && buffer.getNumSamples() == 0, "the caller's old samples are gone");
        }

        beginTest ("Without a host no plug-in loads: the callback comes once with no instance");
        {
            IPluginHost& host = NullPluginHost::shared();
            int calls = 0;
            PluginInstanceId id = 999;
            auto result = PluginLoadResult::Success;
            host.loadPluginAsync ("vst3:Vendor:Plugin", [&] (PluginInstanceId i, PluginLoadResult r) { ++calls; id = i; result = r; });
            expectEquals (calls, 1, "a caller waiting for the callback is not left waiting");
            expect (id == 0 && result != PluginLoadResult::Success);
            host.loadPluginAsync ("vst3:Vendor:Plugin", {});

            auto status = PluginLoadResult::Success;
            const auto instance = host.loadPluginBlocking ("vst3:Vendor:Plugin", status);
            expect (instance == 0 && status != PluginLoadResult::Success);

            // Every call on the missing instance is safe and reports failure.
            host.unloadPlugin (instance);
            expect (! host.setBypass (instance, true) && ! host.setParameterValue (instance, 0, 0.5f));
            expect (! host.setStateBlob (instance, { 1, 2, 3 }) && host.getStateBlob (instance).empty());
            expect (host.getNumParameters (instance) == 0 && host.createEditor (instance) == nullptr);
            expect (! host.getPluginName (instance).has_value() && ! host.getParameterValue (instance, 0).has_value());
        }

        beginTest ("Without automation every value is 0, written only where asked");
        {
            IAutomationSource& automation = EmptyAutomationSource::shared();
            const auto parameter = automation.resolveParameter ("track:plugin:gain");
            expect (parameter == IAutomationSource::kInvalid);

            float block[16];
            std::fill (std::begin (block), std::end (block), 7.0f);
            automation.fillBlock (block, parameter, 0, 8);
            expect (std::all_of (block, block + 8, [] (float v) { return v == 0.0f; }));
            expect (std::all_of (block + 8, block + 16, [] (float v) { return v == 7.0f; }), "nothing beyond count");

            automation.fillBlock (nullptr, parameter, 0, 16);
            automation.writePoints (parameter, { { 44100, 1.0f, 0.0f } });
            expect (automation.readPoints (parameter).empty() && ! automation.isAutomatable (parameter));
        }
    }
};

static InterfaceContractTests interfaceContractTests;

} // namespace sorvel::tests
