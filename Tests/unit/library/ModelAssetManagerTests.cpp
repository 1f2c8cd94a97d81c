#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "ClapTableFixtures.h"
#include "LoopbackHttpServer.h"
#include <juce_cryptography/juce_cryptography.h>
#include <sorvel_core/library/AudioTaggerFactory.h>
#include <sorvel_core/library/ClapLabelRanking.h>
#include <sorvel_core/library/ClapLabelTable.h>
#include <sorvel_core/library/LibraryDatabase.h>
#include <sorvel_core/library/ModelAssetManager.h>
#include <stdexcept>

namespace sorvel::tests
{
using namespace sorvel::library;

namespace
{
/** The published SHA-256 of the three bytes "abc". */
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

juce::String assetDigestOf (const juce::MemoryBlock& bytes)
{
    return juce::SHA256 (bytes).toHexString();
}

int assetTempCount (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFiles, "*.tmp");
}

ModelAsset abcAsset (const juce::String& name)
{
    return { name, "https://models.invalid/" + name, kAbcDigest, 3 };
}

/** A fetch that writes fixed bytes and counts its calls. */
ModelAssetManager::FetchFunction writingFetch (juce::MemoryBlock bytes, int* calls = nullptr)
{
    return [bytes, calls] (const juce::String&, const juce::File& destination)
    {
        if (calls != nullptr)
            ++*calls;
        destination.deleteFile();
        return destination.replaceWithData (bytes.getData(), bytes.getSize());
    };
}
} // namespace

class ModelAssetManagerTests : public SorvelUnitTest
{
public:
    ModelAssetManagerTests() : SorvelUnitTest ("ModelAssetManager", "Library") {}

    void runTest() override
    {
        runDigestAndPresenceTest();
        runAcquireTest();
        runHostileNameTest();
        runFailedInstallKeepsTargetTest();
        runDefaultFetchTest();
        runLoopbackAssetListTest();
    }

private:
    void runDigestAndPresenceTest()
    {
        beginTest ("sha256OfFile and isAssetPresent: known vector, mismatch, absent, empty list");
        ScopedTestFolder folder ("model_asset_mgr_present");
        ModelAssetManager manager (folder.child ("models"));
        const auto dir = manager.modelDirectory();
        expect (dir.isDirectory(), "model folder created");

        const auto abc = dir.getChildFile ("abc.txt");
        abc.replaceWithText ("abc", false, false, nullptr);
        expectEquals (ModelAssetManager::sha256OfFile (abc), juce::String (kAbcDigest));
        expectEquals (ModelAssetManager::sha256OfFile (dir.getChildFile ("does_not_exist.bin")), juce::String());
        const auto empty = dir.getChildFile ("empty.bin");
        empty.replaceWithText ({}, false, false, nullptr);
        expectEquals (ModelAssetManager::sha256OfFile (empty),
                      juce::String ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"), "digest of zero bytes");

        const auto asset = abcAsset ("model.bin");
        expect (! manager.isAssetPresent (asset), "absent file -> not present");
        dir.getChildFile ("model.bin").replaceWithText ("abc", false, false, nullptr);
        auto upperCase = asset;
        upperCase.sha256 = "  " + upperCase.sha256.toUpperCase() + "\n";
        expect (manager.isAssetPresent (upperCase), "digest compared ignoring case and spaces");
        expect (manager.areAllAssetsPresent ({ asset }));
        dir.getChildFile ("model.bin").replaceWithText ("not-abc", false, false, nullptr);
        expect (! manager.isAssetPresent (asset), "present + non-matching sha256 -> not present");
        auto noDigest = asset;
        noDigest.sha256 = {};
        expect (! manager.isAssetPresent (noDigest), "an asset without a digest is never present");
        expect (! manager.areAllAssetsPresent ({}), "empty asset list -> not all present");
    }

    void runAcquireTest()
    {
        beginTest ("acquireAsset: good fetch installs once; wrong bytes, false and throwing fetches install nothing");
        ScopedTestFolder folder ("model_asset_mgr_acquire");
        ModelAssetManager manager (folder.child ("models"));
        const auto dir = manager.modelDirectory();
        const auto asset = abcAsset ("model.onnx");
        const auto target = dir.getChildFile ("model.onnx");

        int calls = 0;
        double lastProgress = -1.0;
        manager.fetchFunction = writingFetch (juce::MemoryBlock ("abc", 3), &calls);
        const auto first = manager.acquireAsset (asset, [&lastProgress] (double v) { lastProgress = v; });
        expect (first.wasOk(), first.getErrorMessage());
        expectEquals (calls, 1);
        expectEquals (lastProgress, 1.0);
        expectEquals (target.loadFileAsString(), juce::String ("abc"));
        expectEquals (assetTempCount (dir), 0, "no temporary file left");
        expect (manager.acquireAsset (asset).wasOk(), "second acquire (already present) -> ok");
        expectEquals (calls, 1, "no re-fetch when already present + verified");

        target.deleteFile();
        manager.fetchFunction = writingFetch (juce::MemoryBlock ("WRONG BYTES", 11));
        const auto mismatch = manager.acquireAsset (asset);
        expect (mismatch.failed() && mismatch.getErrorMessage().contains ("sha256 mismatch"), mismatch.getErrorMessage());
        expect (mismatch.getErrorMessage().contains (assetDigestOf (juce::MemoryBlock ("WRONG BYTES", 11))), "both digests shown");
        expect (! target.exists(), "no corrupt file installed at the target path");
        expectEquals (assetTempCount (dir), 0, "temp cleaned after sha mismatch");

        manager.fetchFunction = [] (const juce::String&, const juce::File& destination)
        {
            destination.replaceWithText ("partial", false, false, nullptr);
            return false;
        };
        const auto offline = manager.acquireAsset (asset);
        expectEquals (offline.getErrorMessage(),
                      juce::String ("ModelAssetManager: download failed for 'model.onnx' (offline / unreachable / write error)"));
        expect (! target.exists() && assetTempCount (dir) == 0, "no file after a failed fetch");

        manager.fetchFunction = [] (const juce::String&, const juce::File& destination) -> bool
        {
            destination.replaceWithText ("half", false, false, nullptr);
            throw std::runtime_error ("boom");
        };
        const auto threw = manager.acquireAsset (asset);
        expectEquals (threw.getErrorMessage(), juce::String ("ModelAssetManager: fetch threw for 'model.onnx'"));
        expect (! target.exists() && assetTempCount (dir) == 0, "no file after a throwing fetch");

        auto noDigest = asset;
        noDigest.sha256 = " ";
        expectEquals (manager.acquireAsset (noDigest).getErrorMessage(),
                      juce::String ("ModelAssetManager: asset 'model.onnx' has no sha256 (no integrity contract)"));
    }

    void runHostileNameTest()
    {
        beginTest ("acquireAsset: a name with a path in it is refused and nothing is fetched or written");
        ScopedTestFolder folder ("model_asset_mgr_names");
        ModelAssetManager manager (folder.child ("models"));
        int calls = 0;
        manager.fetchFunction = writingFetch (juce::MemoryBlock ("abc", 3), &calls);

        for (const auto* name : { "../x", "sub/x", "..", ".", "a\\b" })
        {
            const auto r = manager.acquireAsset (abcAsset (name));
            expectEquals (r.getErrorMessage(), juce::String ("ModelAssetManager: asset name must be a plain file name"), name);
            expect (! manager.isAssetPresent (abcAsset (name)), name);
        }
        expectEquals (calls, 0, "no fetch for a refused name");
        expect (! folder.child ("x").exists() && ! folder.child ("models").getChildFile ("sub").exists(), "nothing written outside");
        expectEquals (manager.acquireAsset (abcAsset ({})).getErrorMessage(), juce::String ("ModelAssetManager: asset has no name"));
    }

    void runFailedInstallKeepsTargetTest()
    {
        beginTest ("acquireAsset: a target that cannot be replaced keeps its content; the temporary file goes");
        ScopedTestFolder folder ("model_asset_mgr_replfail");
        ModelAssetManager manager (folder.child ("models"));
        const auto dir = manager.modelDirectory();
        const auto target = dir.getChildFile ("model.onnx");
        target.createDirectory();
        target.getChildFile ("prior_valid.bin").replaceWithText ("prior", false, false, nullptr);
        manager.fetchFunction = writingFetch (juce::MemoryBlock ("abc", 3));

        const auto r = manager.acquireAsset (abcAsset ("model.onnx"));
        expectEquals (r.getErrorMessage(), juce::String ("ModelAssetManager: could not atomically install 'model.onnx'"));
        expect (target.isDirectory(), "the prior dest survives a failed install");
        expectEquals (target.getChildFile ("prior_valid.bin").loadFileAsString(), juce::String ("prior"));
        expectEquals (assetTempCount (dir), 0, "temp cleaned after a failed replace");
    }

    void runDefaultFetchTest()
    {
        beginTest ("default fetch from 127.0.0.1: 200 installs; 404 with a body is written, then rejected by digest; a closed port fails");
        library::LoopbackHttpServer server;
        expect (server.isListening(), "loopback server listens");
        const juce::MemoryBlock payload ("abc", 3);
        server.setRoute ("/model.onnx", 200, payload);

        ScopedTestFolder folder ("model_asset_mgr_http");
        ModelAssetManager manager (folder.child ("models"));
        const auto dir = manager.modelDirectory();

        ModelAsset ok { "model.onnx", server.url ("/model.onnx"), kAbcDigest, 3 };
        const auto got = manager.acquireAsset (ok);
        expect (got.wasOk(), got.getErrorMessage());
        expectEquals (dir.getChildFile ("model.onnx").loadFileAsString(), juce::String ("abc"), "body written");

        // The server answers 404 with "not found": the body is written and only
        // the digest tells it apart, which the error's "got" digest shows.
        ModelAsset missing { "missing.onnx", server.url ("/missing.onnx"), kAbcDigest, 3 };
        const auto rejected = manager.acquireAsset (missing);
        expect (rejected.getErrorMessage().contains ("sha256 mismatch"), rejected.getErrorMessage());
        expect (rejected.getErrorMessage().contains (assetDigestOf (juce::MemoryBlock ("not found", 9))), "the 404 body was downloaded");
        expect (! dir.getChildFile ("missing.onnx").exists(), "the error page is never installed");

        const int requestsBefore = server.requestCount();
        ModelAsset closed { "closed.onnx", "http://127.0.0.1:" + juce::String (library::closedLoopbackPort()) + "/model.onnx", kAbcDigest, 3 };
        const auto refused = manager.acquireAsset (closed);
        expect (refused.getErrorMessage().contains ("download failed"), refused.getErrorMessage());
        expect (! dir.getChildFile ("closed.onnx").exists(), "no file from a closed port");
        expectEquals (server.requestCount(), requestsBefore);
        expectEquals (assetTempCount (dir), 0);

        // A body past the download limit is cut off and nothing is kept, even
        // when its digest would have matched.
        juce::MemoryBlock large;
        for (int i = 0; i < 5000; ++i)
            large.append ("x", 1);
        server.setRoute ("/large.onnx", 200, large);
        ModelAssetManager::setDownloadLimitForTesting (4096);
        ModelAsset oversized { "large.onnx", server.url ("/large.onnx"), assetDigestOf (large), 5000 };
        const auto cut = manager.acquireAsset (oversized);
        ModelAssetManager::setDownloadLimitForTesting (0);
        expect (cut.getErrorMessage().contains ("download failed"), cut.getErrorMessage());
        expect (! dir.getChildFile ("large.onnx").exists(), "an oversized body is never installed");
        expectEquals (assetTempCount (dir), 0);
        expect (manager.acquireAsset (oversized).wasOk(), "the same body is accepted under the normal limit");
    }

    void runLoopbackAssetListTest()
    {
        beginTest ("two assets from 127.0.0.1 through the default fetch: all present, the label table reads and ranks, the factory gives version 0");
        const auto modelBytes = []
        {
            juce::MemoryBlock b;
            for (int i = 0; i < 70000; ++i) // more than one 64 KiB chunk
                b.append (&i, 1);
            return b;
        }();
        const auto table = library::makeClapLabelTable (1, 7, 4, { "WEAPGun", "AMB" }, { 1, 0, 0, 0, 0, 1, 0, 0 });

        library::LoopbackHttpServer server;
        server.setRoute ("/model.onnx", 200, modelBytes);
        server.setRoute ("/labels.clb1", 200, table);

        ScopedTestFolder folder ("model_asset_mgr_list");
        ModelAssetManager manager (folder.child ("models"));
        const std::vector<ModelAsset> assets {
            { "model.onnx", server.url ("/model.onnx"), assetDigestOf (modelBytes), (juce::int64) modelBytes.getSize() },
            { "labels.clb1", server.url ("/labels.clb1"), assetDigestOf (table), (juce::int64) table.getSize() }
        };

        auto absent = makeAudioTagger (manager, assets);
        expect (absent != nullptr && absent->modelVersion() == 0, "absent assets -> stub");
        expect (absent != nullptr && ! absent->tag ({ nullptr, 0, 0.0 }).keywords.isEmpty(), "the stub tags while offline");
        auto none = makeAudioTagger (manager, {});
        expect (none != nullptr && none->modelVersion() == 0, "empty asset list -> stub");

        for (auto& a : assets)
        {
            const auto r = manager.acquireAsset (a);
            expect (r.wasOk(), a.name + ": " + r.getErrorMessage());
        }
        expect (manager.areAllAssetsPresent (assets), "both assets present + verified");

        juce::MemoryBlock installed;
        manager.modelDirectory().getChildFile ("labels.clb1").loadFileAsData (installed);
        const auto labels = readClapLabelTable (installed);
        expect (labels.valid && labels.labels == juce::StringArray { "WEAPGun", "AMB" }, "installed table reads");
        const float audio[] = { 0.0f, 1.0f, 0.0f, 0.0f };
        const auto ranked = cosineRankTopK (audio, 4, labels.vectors.data(), labels.labels, labels.dim, 1, 0.5f);
        expect (ranked.size() == 1 && ranked[0].label == "AMB", "installed table ranks");

        auto present = makeAudioTagger (manager, assets);
        expect (present != nullptr && present->modelVersion() == 0, "present assets -> tagger of model version 0");
        expect (present != nullptr && ! present->tag ({ nullptr, 0, 0.0 }).keywords.isEmpty(), "present-branch tagger tags");

        juce::Array<juce::File> leftovers;
        TestPaths::getSandboxRoot().findChildFiles (leftovers, juce::File::findFiles, true, "*__dl_*");
        expect (leftovers.isEmpty(), "no download temporary remains in the sandbox");
    }
};

static ModelAssetManagerTests modelAssetManagerTests;

} // namespace sorvel::tests
