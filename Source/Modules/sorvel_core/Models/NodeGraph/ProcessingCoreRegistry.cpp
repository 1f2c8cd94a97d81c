#include "ProcessingCoreRegistry.h"
#include "NodeTypeNames.h"

#include <sorvel_core/Models/SorvelNodes/analysis/SorvelTapProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelCompressorProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelExpanderProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/pitch/SorvelPitchShiftProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/convolution/SorvelConvolutionReverbProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelLimiterProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/distortion/SorvelDistortionProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/eq/SorvelParametricEQProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/reverb/SorvelAlgorithmicReverbProcessingCore.h>

#include <sorvel_core/Models/SorvelNodes/output/OutputProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/plugin/ExternalPluginProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelConverterProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelSplitterProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelNormalizationProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelPannerProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/delay/SorvelDelayProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/tilt/SorvelTiltEQProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/splitter/SorvelBandSplitterProcessingCore.h>

using namespace SorvelNodes;

std::shared_ptr<SorvelGainProcessingCore> ProcessingCoreRegistry::getOrCreateGainCore (uint32_t id)
{
    return getOrCreate<SorvelGainProcessingCore> (id, [id] { return std::make_shared<SorvelGainProcessingCore> ((int32_t) id, 0.0f); });
}

std::shared_ptr<SorvelNormalizationProcessingCore> ProcessingCoreRegistry::getOrCreateNormalizationCore (uint32_t id)
{
    return getOrCreate<SorvelNormalizationProcessingCore> (id, [id] { return std::make_shared<SorvelNormalizationProcessingCore> ((int32_t) id); });
}

std::shared_ptr<SorvelPannerProcessingCore> ProcessingCoreRegistry::getOrCreatePannerCore (uint32_t id)
{
    return getOrCreate<SorvelPannerProcessingCore> (id, [id] { return std::make_shared<SorvelPannerProcessingCore> ((int32_t) id); });
}

std::shared_ptr<SorvelChannelConverterProcessingCore> ProcessingCoreRegistry::getOrCreateChannelConverterCore (uint32_t id)
{
    return getOrCreate<SorvelChannelConverterProcessingCore> (id, [id] { return std::make_shared<SorvelChannelConverterProcessingCore> ((int32_t) id); });
}

std::shared_ptr<SorvelChannelSplitterProcessingCore> ProcessingCoreRegistry::getOrCreateChannelSplitterCore (uint32_t id)
{
    return getOrCreate<SorvelChannelSplitterProcessingCore> (id, [id] { return std::make_shared<SorvelChannelSplitterProcessingCore> ((int32_t) id); });
}

std::shared_ptr<OutputProcessingCore> ProcessingCoreRegistry::getOrCreateOutputCore (uint32_t id)
{
    return getOrCreate<OutputProcessingCore> (id, [id] { return std::make_shared<OutputProcessingCore> ((int32_t) id); });
}

std::shared_ptr<ExternalPluginProcessingCore> ProcessingCoreRegistry::getOrCreateExternalPluginCore (uint32_t id)
{
    return getOrCreate<ExternalPluginProcessingCore> (id, [id] { return std::make_shared<ExternalPluginProcessingCore> ((int32_t) id); });
}

ProcessingCoreRegistry::CorePtr ProcessingCoreRegistry::createProcessingCoreForType (const juce::String& t, uint32_t id)
{
    auto is = [&t] (std::initializer_list<const char*> names)
    {
        for (auto* n : names)
            if (t == n) return true;
        return false;
    };

    // The effect types join this table with their cores.
    if (is ({ "Gain" }))                                      return getOrCreateGainCore (id);
    if (is ({ "Normalization" }))                             return getOrCreateNormalizationCore (id);
    if (is ({ "ChannelSplitter", "Channel Splitter" }))       return getOrCreateChannelSplitterCore (id);
    if (is ({ "ChannelConverter", "Channel Converter" }))     return getOrCreateChannelConverterCore (id);
    if (is ({ "Panner", "2DPanner", "2D Panner" }))           return getOrCreatePannerCore (id);
    if (is ({ "Output" }))                                    return getOrCreateOutputCore (id);
    if (is ({ "Compressor" }))
        return getOrCreate<SorvelCompressorProcessingCore> (id, [id] { return std::make_shared<SorvelCompressorProcessingCore> ((int32_t) id); });
    if (is ({ "ParametricEQ", "Parametric EQ", "SimpleParametricEQ", "Simple Parametric EQ", "ResonatorBank", "Resonator Bank" }))
        return getOrCreate<SorvelParametricEQProcessingCore> (id, [id] { return std::make_shared<SorvelParametricEQProcessingCore> ((int32_t) id); });
    if (is ({ "Filter", "SimpleFilter", "Simple Filter", "VintageFilter", "Vintage Filter" }))
        return getOrCreate<SorvelFilterProcessingCore> (id, [id] { return std::make_shared<SorvelFilterProcessingCore> ((int32_t) id); });
    if (is ({ "AlgorithmicReverb", "Algorithmic Reverb", "Reverb" }))
        return getOrCreate<SorvelAlgorithmicReverbProcessingCore> (id, [id] { return std::make_shared<SorvelAlgorithmicReverbProcessingCore> ((int32_t) id); });
    if (is ({ "Delay" }))
        return getOrCreate<SorvelDelayProcessingCore> (id, [id] { return std::make_shared<SorvelDelayProcessingCore> ((int32_t) id, 0.3f); });
    if (is ({ "TiltEQ", "Tilt EQ" }))
        return getOrCreate<SorvelTiltEQProcessingCore> (id, [id] { return std::make_shared<SorvelTiltEQProcessingCore> ((int32_t) id); });
    if (is ({ "BandSplitter", "Band Splitter" }))
        return getOrCreate<SorvelBandSplitterProcessingCore> (id, [id] { return std::make_shared<SorvelBandSplitterProcessingCore> ((int32_t) id); });
    if (is ({ "ConvolutionReverb", "Convolution Reverb" }))
        return getOrCreate<SorvelConvolutionReverbProcessingCore> (id, [id] { return std::make_shared<SorvelConvolutionReverbProcessingCore> ((int32_t) id); });
    if (is ({ "Distortion" }))
        return getOrCreate<SorvelDistortionProcessingCore> (id, [id] { return std::make_shared<SorvelDistortionProcessingCore> ((int32_t) id); });
    if (is ({ "Limiter", "Maximizer" }))
        return getOrCreate<SorvelLimiterProcessingCore> (id, [id] { return std::make_shared<SorvelLimiterProcessingCore> ((int32_t) id); });
    if (is ({ "External Plugin", "ExternalPlugin" }))         return getOrCreateExternalPluginCore (id);
    if (is ({ "Gate", "Noise Gate" }))
        return getOrCreate<SorvelGateProcessingCore> (id, [id] { return std::make_shared<SorvelGateProcessingCore> ((int32_t) id, -40.0f); });
    if (is ({ "Expander", "Downward Expander" }))
        return getOrCreate<SorvelExpanderProcessingCore> (id, [id] { return std::make_shared<SorvelExpanderProcessingCore> ((int32_t) id, -20.0f); });
    if (is ({ "PitchShift", "Pitch Shift" }))
        return getOrCreate<SorvelPitchShiftProcessingCore> (id, [id] { return std::make_shared<SorvelPitchShiftProcessingCore> ((int32_t) id); });
    if (sorvel::isExplicitTapNodeType (t) || t == "Spectrum Tap")
        return getOrCreateTapCoreForType (t, id);
    return nullptr;
}

ProcessingCoreRegistry::CorePtr ProcessingCoreRegistry::find (uint32_t nodeId) const
{
    const std::lock_guard<std::mutex> lock (coreMutex);
    auto it = cores.find (nodeId);
    return it != cores.end() ? it->second : nullptr;
}

void ProcessingCoreRegistry::erase (uint32_t nodeId)
{
    CorePtr dropped;   // released outside the lock
    const std::lock_guard<std::mutex> lock (coreMutex);
    if (auto it = cores.find (nodeId); it != cores.end())
    {
        dropped = std::move (it->second);
        cores.erase (it);
    }
}

void ProcessingCoreRegistry::clear()
{
    std::unordered_map<uint32_t, CorePtr> dropped;
    const std::lock_guard<std::mutex> lock (coreMutex);
    dropped.swap (cores);
}

size_t ProcessingCoreRegistry::size() const
{
    const std::lock_guard<std::mutex> lock (coreMutex);
    return cores.size();
}
