#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <vector>

namespace sorvel::library
{

/** One downloadable model file. */
struct ModelAsset
{
    juce::String name;       ///< a plain file name inside the model folder ("model.onnx")
    juce::String url;        ///< handed unchanged to the fetch function
    juce::String sha256;     ///< expected digest, 64 hex digits (case and surrounding spaces ignored); required
    juce::int64 sizeBytes = 0; ///< informational only
};

/** Keeps a tagger's model files in one folder: fetches a missing one,
    proves it by the SHA-256 the caller supplies and installs it with an
    atomic replace, so a failed or corrupt download never touches a good file
    in place. Names with a path in them are refused. The digest check is
    never optional: the default fetch writes whatever body a server sends,
    error pages included. Blocking; runs on the caller's thread. */
class ModelAssetManager
{
public:
    /** (url, destination) -> true when destination holds the whole body. */
    using FetchFunction = std::function<bool (const juce::String& url, const juce::File& destination)>;
    using ProgressCallback = std::function<void (double)>;

    /** An empty folder means the default one (see modelDirectory). */
    explicit ModelAssetManager (juce::File modelFolder = {});

    /** The fetch used by acquireAsset; empty selects the HTTP(S) default.
        May be set or replaced at any time before an acquisition. */
    FetchFunction fetchFunction;

    /** The folder holding the assets, created when missing: the given one, or
        "<application data>/clap-models". */
    juce::File modelDirectory() const;

    /** True when the file is there, the asset has a digest and they match.
        Nothing is downloaded or deleted. */
    bool isAssetPresent (const ModelAsset& asset) const;

    /** False for an empty list; otherwise true when every asset is present. */
    bool areAllAssetsPresent (const std::vector<ModelAsset>& assets) const;

    /** Makes the asset present and verified, downloading it into a temporary
        sibling ("<stem>__dl_<8 hex>.tmp") that is checked and renamed over the
        target; the temporary file never outlives the call. progress (may be
        empty) hears 0.95 after the download and 1.0 at success. */
    juce::Result acquireAsset (const ModelAsset& asset, const ProgressCallback& progress = {});

    /** Lower-case hex SHA-256 of the file's bytes; empty when it is no
        readable file. */
    static juce::String sha256OfFile (const juce::File& file);

    /** True for a name that stays inside the model folder: not empty, not
        "." or "..", no path separator, no NUL. */
    static bool isPlainAssetName (const juce::String& name);

    /** Replaces the default fetch's size limit (4 GiB); 0 or less restores
        it. Tests only. */
    static void setDownloadLimitForTesting (juce::int64 maxBytes);

private:
    /** The process-wide HTTP(S) fetch: a GET with a 30 s connection time-out,
        the body streamed to the destination in 64 KiB chunks; a body that
        announces or reaches more than 4 GiB fails the fetch. */
    static const FetchFunction& defaultFetch();

    juce::File folder;
};

} // namespace sorvel::library
