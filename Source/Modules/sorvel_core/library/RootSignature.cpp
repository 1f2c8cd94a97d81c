#include "RootSignature.h"

namespace sorvel::library
{
namespace
{
// The signature's own seed: a stored signature must stay comparable across
// versions, so it is fixed here and has nothing to do with the FNV-1a basis
// the UCS catalogue hashes its keys with.
constexpr juce::uint64 kRootSignatureSeed = 0x14650fb0739d0383ull;
constexpr juce::uint64 kRootSignaturePrime = 0x100000001b3ull;
constexpr juce::int64 kRootSignatureMaxFolders = 50000;

juce::uint64 rootSignatureTextHash (const juce::String& text)
{
    juce::uint64 value = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        value = value * 101 + (juce::uint64) *p;
    return value;
}

void rootSignatureFold (juce::uint64& h, juce::uint64 value)
{
    h = (h ^ value) * kRootSignaturePrime;
}

bool isIndexerProbeFile (const juce::String& name)
{
    return name.startsWith ("sorvel-probe-") && name.endsWith (".tmp");
}
} // namespace

juce::int64 computeRootSignature (const juce::File& folder)
{
    juce::uint64 h = kRootSignatureSeed;

    for (auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles,
                                                      juce::File::FollowSymlinks::noCycles))
    {
        const auto name = entry.getFile().getFileName();
        if (! isIndexerProbeFile (name))
            rootSignatureFold (h, rootSignatureTextHash (name));
    }

    juce::int64 folders = 0;
    bool capped = false;

    for (auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findDirectories,
                                                      juce::File::FollowSymlinks::noCycles))
    {
        if (++folders > kRootSignatureMaxFolders)
        {
            capped = true;
            break;
        }

        const auto sub = entry.getFile();
        rootSignatureFold (h, (juce::uint64) sub.getLastModificationTime().toMilliseconds());
        rootSignatureFold (h, rootSignatureTextHash (sub.getFileName()));
    }

    auto r = h;
    rootSignatureFold (r, (juce::uint64) folders);

    if (capped)
        rootSignatureFold (r, 0x7fffffffffffffffull);

    return (juce::int64) r;
}

} // namespace sorvel::library
