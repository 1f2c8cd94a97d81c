#pragma once

#include "RenderPhase.h"

#include <sorvel_core/Models/NodeGraph/interfaces/OfflineRenderAggregateResult.h>

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace sorvel
{

/**
    Gathers one record about one render (source, output settings, loudness,
    time per phase, what the nodes said when the render was finalised and the
    outcome) and writes it when destroyed, however the render ended:

    - with SORVEL_RENDER_TELEMETRY naming a file, the record is appended to it
      as one JSON line (a process-wide lock serialises the appends);
    - a failed render (any failure but "Cancelled", and a render left by an
      exception before markComplete) also gets a pretty-printed failure
      bundle "sorvel-render-fail-<id>.json" in SORVEL_TEST_TMPDIR or the
      system temporary folder, telemetry or not.

    Records never carry a full path: the source is "hash:<hex>:<file name>".
    One emitter belongs to one render on one thread; nothing here throws.
*/
class RenderTelemetryEmitter
{
public:
    RenderTelemetryEmitter (const juce::Uuid& renderId, const juce::File& sourceFile);
    ~RenderTelemetryEmitter();

    void setSourceProperties (double sampleRate, juce::int64 lengthSamples, int channels);
    void setRenderSettings (double sampleRate, int channels, int bitDepth, const juce::String& format);
    void setLoudness (float peak, float rms, float lufs, const juce::String& sourceLabel);
    /** Replaces an earlier value of the same phase in place, else appends. */
    void markPhase (RenderPhase phase, double milliseconds);
    void recordFinalization (const OfflineRenderAggregateResult& report);

    /** Records the outcome; a failure other than "Cancelled" writes the bundle now. */
    void markComplete (bool success, const juce::String& message);

    bool isEnabled() const noexcept { return enabled; }

    /** The record as it would be written now (tests and the bundle). */
    juce::var toVar() const;

    static juce::String redactedPath (const juce::File& file);
    static bool isTelemetryEnabled();
    static std::optional<juce::File> resolveTelemetryFile();
    static juce::File failureBundleFileFor (const juce::Uuid& renderId);
    /** The render id as 32 lower-case hex digits. */
    static juce::String idText (const juce::Uuid& renderId);

private:
    void writeFailureBundle() const;

    juce::Uuid renderId;
    juce::File sourceFile;
    bool completed = false, success = false;
    juce::String errorMessage;
    bool enabled = false;
    juce::File telemetryFile;

    bool sourceSet = false;
    double sourceRate = 0.0;
    juce::int64 sourceLength = 0;
    int sourceChannels = 0;

    bool renderSet = false;
    double renderRate = 0.0;
    int renderChannels = 0, renderBitDepth = 0;
    juce::String renderFormat;

    bool loudnessSet = false;
    float peak = 0.0f, rms = 0.0f, lufs = -70.0f;
    juce::String loudnessSource;

    std::vector<juce::String> phaseNames;
    std::vector<double> phaseValues;

    bool finalizationSet = false;
    bool finalizeMutated = false, finalizeCancelled = false;
    struct NodeRecord { juce::String nodeId, nodeType, severity, message; };
    std::vector<NodeRecord> perNode;

    JUCE_DECLARE_NON_COPYABLE (RenderTelemetryEmitter)
};

} // namespace sorvel
