#include "TapCoreRegistry.h"
#include "NodeRegistry.h"
#include "NodeTypeNames.h"

using namespace SorvelNodes;

namespace
{
    template <typename CoreType, typename... Args>
    std::shared_ptr<CoreType> tapRegistryGet (ProcessingCoreRegistry& registry, uint32_t id, Args... args)
    {
        return registry.getOrCreate<CoreType> (id, [id, args...] { return std::make_shared<CoreType> ((int32_t) id, args...); });
    }

    /** The tap kind of a type text: 0 level, 1 spectrum, 2 vector, 3 waveform, 4 phase; -1 none. */
    int tapRegistryKindOf (const juce::String& typeName)
    {
        static const std::initializer_list<const char*> kinds[] = {
            { "LevelMeterTap", "Level Meter Tap" },
            { "SpectrumTap", "SpectrumAnalyzerTap", "Spectrum Analyzer Tap" },
            { "VectorScopeTap", "Vector Scope Tap" },
            { "WaveformScopeTap", "Waveform Scope Tap" },
            { "PhaseCorrelationTap", "Phase Correlation Tap" },
        };
        if (typeName.isEmpty())
            return -1;
        const auto canonical = sorvel::canonicalNodeTypeName (typeName);
        for (int k = 0; k < 5; ++k)
            for (auto* name : kinds[k])
                if (typeName == name || canonical == sorvel::canonicalNodeTypeName (name))
                    return k;
        return -1;
    }
}

namespace TapCoreRegistry
{
std::shared_ptr<SorvelLevelMeterTapProcessingCore> getOrCreateLevelMeterCore (NodeRegistry& r, uint32_t id)
{
    return tapRegistryGet<SorvelLevelMeterTapProcessingCore> (r.getProcessingCoreRegistry(), id);
}

std::shared_ptr<SorvelPhaseCorrelationTapProcessingCore> getOrCreatePhaseCorrelationCore (NodeRegistry& r, uint32_t id)
{
    return tapRegistryGet<SorvelPhaseCorrelationTapProcessingCore> (r.getProcessingCoreRegistry(), id);
}

std::shared_ptr<SorvelSpectrumTapProcessingCore> getOrCreateSpectrumCore (NodeRegistry& r, uint32_t id)
{
    return tapRegistryGet<SorvelSpectrumTapProcessingCore> (r.getProcessingCoreRegistry(), id, SorvelTapParameters::defaultFftOrder);
}

std::shared_ptr<SorvelVectorScopeTapProcessingCore> getOrCreateVectorScopeCore (NodeRegistry& r, uint32_t id)
{
    return tapRegistryGet<SorvelVectorScopeTapProcessingCore> (r.getProcessingCoreRegistry(), id);
}

std::shared_ptr<SorvelWaveformScopeTapProcessingCore> getOrCreateWaveformScopeCore (NodeRegistry& r, uint32_t id)
{
    return tapRegistryGet<SorvelWaveformScopeTapProcessingCore> (r.getProcessingCoreRegistry(), id);
}

std::shared_ptr<SorvelTapProcessingCore> getOrCreateForType (NodeRegistry& r, const juce::String& typeName, uint32_t id)
{
    return r.getProcessingCoreRegistry().getOrCreateTapCoreForType (typeName, id);
}
}

std::shared_ptr<SorvelTapProcessingCore> ProcessingCoreRegistry::getOrCreateTapCoreForType (const juce::String& typeName, uint32_t id)
{
    switch (tapRegistryKindOf (typeName))
    {
        case 0: return tapRegistryGet<SorvelLevelMeterTapProcessingCore> (*this, id);
        case 1: return tapRegistryGet<SorvelSpectrumTapProcessingCore> (*this, id, SorvelTapParameters::defaultFftOrder);
        case 2: return tapRegistryGet<SorvelVectorScopeTapProcessingCore> (*this, id);
        case 3: return tapRegistryGet<SorvelWaveformScopeTapProcessingCore> (*this, id);
        case 4: return tapRegistryGet<SorvelPhaseCorrelationTapProcessingCore> (*this, id);
        default: return nullptr;
    }
}
