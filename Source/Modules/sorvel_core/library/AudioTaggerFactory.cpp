#include "AudioTaggerFactory.h"
#include "StubAudioTagger.h"

namespace sorvel::library
{

std::unique_ptr<IAudioTagger> makeAudioTagger (const ModelAssetManager& manager, const std::vector<ModelAsset>& assets)
{
    if (manager.areAllAssetsPresent (assets))
        return std::make_unique<StubAudioTagger>(); // the seam for a model-backed tagger
    return std::make_unique<StubAudioTagger>();
}

} // namespace sorvel::library
