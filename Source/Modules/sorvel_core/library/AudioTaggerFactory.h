#pragma once

#include "AudioTagger.h"
#include "ModelAssetManager.h"
#include <memory>

namespace sorvel::library
{

/** The tagger the library uses, never null. The presence of every model
    asset is checked on each call (the place where a model-backed tagger would
    be chosen); there is no model runner, so both branches give the rule-based
    StubAudioTagger and the result never depends on the network. */
std::unique_ptr<IAudioTagger> makeAudioTagger (const ModelAssetManager& manager, const std::vector<ModelAsset>& assets);

} // namespace sorvel::library
