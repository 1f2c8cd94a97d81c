#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace sorvel
{
/** The parameter values captured when a render started (render pipeline). */
struct RenderStartParameterSnapshot;
}

namespace SorvelNodes
{

/** What an offline render must provide for a node. The graph ORs the reports
    of all its audio nodes flag by flag. */
struct OfflineRenderCapabilities
{
    bool needsSourceLoudness = false;
    bool needsSourceSpectrum = false;
    bool needsTimingMetadata = false;
    bool needsCancellation = false;

    OfflineRenderCapabilities& operator|= (const OfflineRenderCapabilities& other) noexcept
    {
        needsSourceLoudness |= other.needsSourceLoudness;
        needsSourceSpectrum |= other.needsSourceSpectrum;
        needsTimingMetadata |= other.needsTimingMetadata;
        needsCancellation |= other.needsCancellation;
        return *this;
    }
};

/** Outcome of one node's offline-render preparation, ordered by severity. */
enum class FinalizationSeverity : int
{
    Ok = 0,
    Mutated = 1,
    Skipped = 2,
    Warning = 3,
    Cancelled = 4,
    Fatal = 5
};

/** "Ok", "Mutated", …, or "Unknown" for any other value. */
juce::String toString (FinalizationSeverity severity);

/** The data handed to a node's offline-render preparation. */
struct OfflineRenderPreparationContext
{
    juce::File sourceFile;
    double sampleRate = 0.0;
    juce::int64 lengthInSamples = 0;
    int numChannels = 0;
    double playbackSpeed = 1.0;
    double sourceDurationSeconds = 0.0;
    double outputDurationSeconds = 0.0;
    juce::int64 outputLengthInSamples = 0;

    bool sourceLoudnessValid = false;
    float sourcePeak = 0.0f;
    float sourceRms = 0.0f;
    float sourceLufs = -70.0f;

    const sorvel::RenderStartParameterSnapshot* renderStartParameters = nullptr;
    /** Identifies the render in the folded preparation result. */
    juce::Uuid renderId;

    /** True when the render should stop; empty means never. */
    std::function<bool()> shouldCancel;

    bool isCancelled() const { return shouldCancel != nullptr && shouldCancel(); }
};

struct OfflineRenderPreparationResult
{
    FinalizationSeverity severity = FinalizationSeverity::Ok;
    juce::String message;
    juce::String nodeId;
    juce::String nodeType;

    static OfflineRenderPreparationResult ok()                                     { return {}; }
    static OfflineRenderPreparationResult mutated()                                { return { FinalizationSeverity::Mutated, {}, {}, {} }; }
    static OfflineRenderPreparationResult skipped (const juce::String& reason = {}) { return { FinalizationSeverity::Skipped, reason, {}, {} }; }
    static OfflineRenderPreparationResult warning (const juce::String& message)    { return { FinalizationSeverity::Warning, message, {}, {} }; }
    static OfflineRenderPreparationResult cancel()                                 { return { FinalizationSeverity::Cancelled, {}, {}, {} }; }
    static OfflineRenderPreparationResult fail (const juce::String& message)       { return { FinalizationSeverity::Fatal, message, {}, {} }; }
};

inline juce::String toString (FinalizationSeverity severity)
{
    switch (severity)
    {
        case FinalizationSeverity::Ok:        return "Ok";
        case FinalizationSeverity::Mutated:   return "Mutated";
        case FinalizationSeverity::Skipped:   return "Skipped";
        case FinalizationSeverity::Warning:   return "Warning";
        case FinalizationSeverity::Cancelled: return "Cancelled";
        case FinalizationSeverity::Fatal:     return "Fatal";
        default:                              return "Unknown";
    }
}

} // namespace SorvelNodes
