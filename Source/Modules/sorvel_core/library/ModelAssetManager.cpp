#include "ModelAssetManager.h"
#include "FileDigest.h"
#include <sorvel_core/utils/AppDataFolders.h>

#include <atomic>

namespace sorvel::library
{
namespace
{
constexpr int kModelFetchConnectTimeoutMs = 30000;
constexpr size_t kModelFetchOutputBuffer = 16384;
constexpr int kModelFetchChunk = 65536;
// A download that grows past this is no model of ours: a misbehaving or hostile
// server must not be able to fill the disk before the digest check refuses it.
constexpr juce::int64 kModelFetchDefaultLimitBytes = (juce::int64) 4 << 30;
std::atomic<juce::int64> modelFetchLimitBytes { kModelFetchDefaultLimitBytes };

bool digestsMatch (const juce::String& computed, const juce::String& expected)
{
    return computed.isNotEmpty() && computed.equalsIgnoreCase (expected.trim());
}
} // namespace

ModelAssetManager::ModelAssetManager (juce::File modelFolder) : folder (std::move (modelFolder))
{
}

juce::File ModelAssetManager::modelDirectory() const
{
    const auto dir = folder != juce::File() ? folder : getAppDataFolder().getChildFile ("clap-models");
    if (! dir.isDirectory())
        dir.createDirectory();
    return dir;
}

bool ModelAssetManager::isPlainAssetName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".."
           && ! name.containsAnyOf ("/\\") && ! name.containsChar (0);
}

bool ModelAssetManager::isAssetPresent (const ModelAsset& asset) const
{
    if (! isPlainAssetName (asset.name) || asset.sha256.trim().isEmpty())
        return false;
    const auto file = modelDirectory().getChildFile (asset.name);
    return file.existsAsFile() && digestsMatch (sha256OfFile (file), asset.sha256);
}

bool ModelAssetManager::areAllAssetsPresent (const std::vector<ModelAsset>& assets) const
{
    if (assets.empty())
        return false;
    for (auto& a : assets)
        if (! isAssetPresent (a))
            return false;
    return true;
}

juce::Result ModelAssetManager::acquireAsset (const ModelAsset& asset, const ProgressCallback& progress)
{
    const auto tell = [&progress] (double v) { if (progress) progress (v); };

    if (asset.name.isEmpty())
        return juce::Result::fail ("ModelAssetManager: asset has no name");
    // The name becomes a path below the model folder: "../x" would write outside it.
    if (! isPlainAssetName (asset.name))
        return juce::Result::fail ("ModelAssetManager: asset name must be a plain file name");
    const auto expected = asset.sha256.trim();
    if (expected.isEmpty())
        return juce::Result::fail ("ModelAssetManager: asset '" + asset.name + "' has no sha256 (no integrity contract)");

    if (isAssetPresent (asset))
    {
        tell (1.0);
        return juce::Result::ok();
    }

    const auto target = modelDirectory().getChildFile (asset.name);
    const auto temp = target.getSiblingFile (target.getFileNameWithoutExtension() + "__dl_"
                                             + juce::Uuid().toDashedString().substring (0, 8) + ".tmp");
    temp.deleteFile();

    struct TempRemover
    {
        ~TempRemover() { file.deleteFile(); }
        const juce::File& file;
    } removeTempOnExit { temp };

    const auto& fetch = fetchFunction ? fetchFunction : defaultFetch();
    bool fetched = false;
    try
    {
        fetched = fetch (asset.url, temp);
    }
    catch (...)
    {
        return juce::Result::fail ("ModelAssetManager: fetch threw for '" + asset.name + "'");
    }
    if (! fetched || ! temp.existsAsFile())
        return juce::Result::fail ("ModelAssetManager: download failed for '" + asset.name + "' (offline / unreachable / write error)");

    tell (0.95);

    const auto got = sha256OfFile (temp);
    if (! digestsMatch (got, expected))
        return juce::Result::fail ("ModelAssetManager: sha256 mismatch for '" + asset.name + "' (expected " + expected
                                   + ", got " + got + ")");

    if (target.isDirectory() || ! temp.replaceFileIn (target))
        return juce::Result::fail ("ModelAssetManager: could not atomically install '" + asset.name + "'");

    tell (1.0);
    return juce::Result::ok();
}

juce::String ModelAssetManager::sha256OfFile (const juce::File& file)
{
    return sha256HexOfFile (file);
}

void ModelAssetManager::setDownloadLimitForTesting (juce::int64 maxBytes)
{
    modelFetchLimitBytes.store (maxBytes > 0 ? maxBytes : kModelFetchDefaultLimitBytes);
}

const ModelAssetManager::FetchFunction& ModelAssetManager::defaultFetch()
{
    static const FetchFunction fetch = [] (const juce::String& url, const juce::File& destination)
    {
        auto input = juce::URL (url).createInputStream (
            juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress).withConnectionTimeoutMs (kModelFetchConnectTimeoutMs));
        if (input == nullptr)
            return false;

        destination.deleteFile();
        juce::FileOutputStream out (destination, kModelFetchOutputBuffer);
        if (! out.getStatus().wasOk())
            return false;

        const auto limit = modelFetchLimitBytes.load();
        const auto announced = input->getTotalLength();
        if (announced > limit)
            return false;

        juce::HeapBlock<char> chunk ((size_t) kModelFetchChunk);
        juce::int64 written = 0;
        for (;;)
        {
            const int n = input->read (chunk.get(), kModelFetchChunk);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            written += n;
            if (written > limit)
                return false;
            if (! out.write (chunk.get(), (size_t) n))
                return false;
        }
        out.flush();
        return out.getStatus().wasOk();
    };
    return fetch;
}

} // namespace sorvel::library
