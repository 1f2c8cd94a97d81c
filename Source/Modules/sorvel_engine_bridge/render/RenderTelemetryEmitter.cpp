#include "RenderTelemetryEmitter.h"

#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/SharedDirectoryCreation.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <mutex>

namespace sorvel
{

namespace
{
    std::mutex& telemetryAppendMutex()
    {
        static std::mutex m;
        return m;
    }

    juce::DynamicObject::Ptr telemetryObject() { return new juce::DynamicObject(); }
}

juce::String phaseToString (RenderPhase phase)
{
    static const char* const names[] = { "Entry", "ParametersFlushed", "CapabilityPrepass", "LoudnessPrepass", "GraphPrepared",
                                         "GraphBuilt", "SafeNodePlayerPrepared", "OfflineFinalize", "OfflineFinalizeComplete",
                                         "LatencyCalculated", "RenderLoopStart", "RenderLoopComplete", "PostRenderComplete", "Exit" };
    const auto index = (int) phase;
    return index >= 0 && index < (int) std::size (names) ? juce::String (names[index]) : juce::String ("Unknown");
}

RenderTelemetryEmitter::RenderTelemetryEmitter (const juce::Uuid& id, const juce::File& source)
    : renderId (id), sourceFile (source)
{
    if (auto file = resolveTelemetryFile())
    {
        telemetryFile = *file;
        enabled = true;
    }
}

RenderTelemetryEmitter::~RenderTelemetryEmitter()
{
    try
    {
        if (! completed)
        {
            success = false;
            if (errorMessage.isEmpty())
                errorMessage = "exception escaped run() without markComplete";
            writeFailureBundle();
        }

        if (enabled)
        {
            const auto line = juce::JSON::toString (toVar(), true) + "\n";
            const std::lock_guard<std::mutex> lock (telemetryAppendMutex());
            if (createDirectoryShared (telemetryFile.getParentDirectory()).failed() || ! telemetryFile.appendText (line, false, false, nullptr))
                logLine (LogLevelWarn, "RenderTelemetry", "Could not append the render record to " + telemetryFile.getFullPathName());
        }
    }
    catch (...)
    {
        // A record is diagnostics: losing it must never end the render's caller.
    }
}

void RenderTelemetryEmitter::setSourceProperties (double sampleRate, juce::int64 lengthSamples, int channels)
{
    if (! enabled)
        return;
    sourceSet = true;
    sourceRate = sampleRate;
    sourceLength = lengthSamples;
    sourceChannels = channels;
}

void RenderTelemetryEmitter::setRenderSettings (double sampleRate, int channels, int bitDepth, const juce::String& format)
{
    if (! enabled)
        return;
    renderSet = true;
    renderRate = sampleRate;
    renderChannels = channels;
    renderBitDepth = bitDepth;
    renderFormat = format;
}

void RenderTelemetryEmitter::setLoudness (float newPeak, float newRms, float newLufs, const juce::String& sourceLabel)
{
    if (! enabled)
        return;
    loudnessSet = true;
    peak = newPeak;
    rms = newRms;
    lufs = newLufs;
    loudnessSource = sourceLabel;
}

void RenderTelemetryEmitter::markPhase (RenderPhase phase, double milliseconds)
{
    if (! enabled)
        return;
    const auto name = phaseToString (phase);
    for (size_t i = 0; i < phaseNames.size(); ++i)
        if (phaseNames[i] == name)
        {
            phaseValues[i] = milliseconds;
            return;
        }
    phaseNames.push_back (name);
    phaseValues.push_back (milliseconds);
}

void RenderTelemetryEmitter::recordFinalization (const OfflineRenderAggregateResult& report)
{
    if (! enabled)
        return;
    finalizationSet = true;
    finalizeMutated = report.mutatedRenderState;
    finalizeCancelled = report.cancelled;
    perNode.clear();
    for (const auto& r : report.perNode)
        perNode.push_back ({ r.nodeId, r.nodeType, SorvelNodes::toString (r.severity), r.message });
}

void RenderTelemetryEmitter::markComplete (bool succeeded, const juce::String& message)
{
    completed = true;
    success = succeeded;
    errorMessage = message;
    if (! succeeded && message != "Cancelled")
    {
        try { writeFailureBundle(); }
        catch (...) {}
    }
}

juce::var RenderTelemetryEmitter::toVar() const
{
    auto root = telemetryObject();
    root->setProperty ("renderId", idText (renderId));
    root->setProperty ("timestamp", juce::Time::getCurrentTime().toISO8601 (true));

    auto source = telemetryObject();
    source->setProperty ("path", redactedPath (sourceFile));
    if (sourceSet)
    {
        source->setProperty ("sampleRate", sourceRate);
        source->setProperty ("lengthSamples", sourceLength);
        source->setProperty ("channels", sourceChannels);
    }
    root->setProperty ("source", juce::var (source.get()));

    if (renderSet)
    {
        auto render = telemetryObject();
        render->setProperty ("sampleRate", renderRate);
        render->setProperty ("channels", renderChannels);
        render->setProperty ("bitDepth", renderBitDepth);
        render->setProperty ("format", renderFormat);
        root->setProperty ("render", juce::var (render.get()));
    }

    if (loudnessSet)
    {
        auto loudness = telemetryObject();
        loudness->setProperty ("source", loudnessSource);
        loudness->setProperty ("peak", peak);
        loudness->setProperty ("rms", rms);
        loudness->setProperty ("lufs", lufs);
        root->setProperty ("loudness", juce::var (loudness.get()));
    }

    if (! phaseNames.empty())
    {
        auto timings = telemetryObject();
        for (size_t i = 0; i < phaseNames.size(); ++i)
            timings->setProperty (phaseNames[i], phaseValues[i]);
        root->setProperty ("phaseTimings", juce::var (timings.get()));
    }

    if (finalizationSet)
    {
        auto finalize = telemetryObject();
        finalize->setProperty ("mutatedRenderState", finalizeMutated);
        finalize->setProperty ("cancelled", finalizeCancelled);
        juce::Array<juce::var> nodes;
        for (const auto& n : perNode)
        {
            auto node = telemetryObject();
            node->setProperty ("nodeId", n.nodeId);
            node->setProperty ("nodeType", n.nodeType);
            node->setProperty ("severity", n.severity);
            node->setProperty ("errorMessage", n.message);
            nodes.add (juce::var (node.get()));
        }
        finalize->setProperty ("perNode", nodes);
        root->setProperty ("finalize", juce::var (finalize.get()));
    }

    auto result = telemetryObject();
    result->setProperty ("success", success);
    result->setProperty ("errorMessage", errorMessage);
    root->setProperty ("result", juce::var (result.get()));
    root->setProperty ("success", success);
    root->setProperty ("errorMessage", errorMessage);
    return juce::var (root.get());
}

juce::String RenderTelemetryEmitter::redactedPath (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return {};
    return "hash:" + juce::String::toHexString ((juce::int64) path.hashCode64()) + ":" + file.getFileName();
}

bool RenderTelemetryEmitter::isTelemetryEnabled()
{
    return juce::SystemStats::getEnvironmentVariable ("SORVEL_RENDER_TELEMETRY", {}).isNotEmpty();
}

std::optional<juce::File> RenderTelemetryEmitter::resolveTelemetryFile()
{
    const auto value = juce::SystemStats::getEnvironmentVariable ("SORVEL_RENDER_TELEMETRY", {});
    if (value.isEmpty())
        return std::nullopt;
    auto file = resolvePathToFile (value);
    if (file == juce::File())
        return std::nullopt;
    return file;
}

juce::String RenderTelemetryEmitter::idText (const juce::Uuid& id)
{
    return id.toString().toLowerCase();
}

juce::File RenderTelemetryEmitter::failureBundleFileFor (const juce::Uuid& id)
{
    const auto sandbox = juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TMPDIR", {});
    const auto folder = sandbox.isNotEmpty() ? resolvePathToFile (sandbox)
                                             : juce::File::getSpecialLocation (juce::File::tempDirectory);
    return folder.getChildFile ("sorvel-render-fail-" + idText (id) + ".json");
}

void RenderTelemetryEmitter::writeFailureBundle() const
{
    const auto bundle = failureBundleFileFor (renderId);
    const auto text = juce::JSON::toString (toVar(), false).replace ("\r\n", "\n").replace ("\n", "\r\n");
    (void) createDirectoryShared (bundle.getParentDirectory());
    juce::TemporaryFile temp (bundle);
    if (temp.getFile().replaceWithText (text, false, false, nullptr) && temp.overwriteTargetFileWithTemporary())
        logLine (LogLevelInfo, "RenderTelemetry", "Render failure bundle written to " + bundle.getFullPathName());
    else
        logLine (LogLevelWarn, "RenderTelemetry", "Could not write the render failure bundle " + bundle.getFullPathName());
}

} // namespace sorvel
