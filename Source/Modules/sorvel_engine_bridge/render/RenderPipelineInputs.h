#pragma once

#include "RenderPhase.h"

#include <sorvel_core/Models/SorvelNodes/output/RenderSettings.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace sorvel
{

class IRenderPipelineGraph;

/** The size of the file a render will replace, when the caller knows it. */
struct PriorDestinationInfo
{
    bool sizeKnown = false;
    juce::int64 sizeBytes = 0;
};

/** What one render of one source through one output needs. Filled by the
    caller, read-only for the render; the caller owns what it points to. */
struct RenderPipelineInputs
{
    IRenderPipelineGraph* processingGraph = nullptr;   ///< prepared render graph (a leased context's or a clone); required
    juce::File sourceFile;
    juce::File outputFile;                              ///< already resolved and claimed by the caller
    juce::File outputDirectory;                         ///< the folder check of the writer ("" skips it)
    SorvelNodes::RenderSettings renderSettings;
    uint32_t outputNodeId = 0;                          ///< 0: the graph's active output
    int bitsPerSample = 24;
    double outputSampleRate = 0.0;                      ///< 0 or less: derived from the settings and the source
    juce::AudioFormat* outputFormat = nullptr;          ///< not owned; required
    int qualityOptionIndex = 0;
    juce::StringPairArray metadata;
    std::function<bool()> shouldCancel;
    std::function<void (float)> onProgress;
    std::function<void (float, const juce::String&)> onProgressWithStatus;
    PriorDestinationInfo priorDestination;
    std::shared_ptr<IRenderLifecycleProbe> lifecycleProbe;
    std::function<double (double)> truePeakCheckHook;
};

/** The outcome of one render. A failure has zero counts and ratio 1.0; a
    cancellation has cancelled set and the text "Cancelled". */
struct RenderPipelineResult
{
    bool success = false;
    bool cancelled = false;
    juce::String errorMessage;
    juce::int64 samplesWritten = 0;
    juce::int64 latencySamplesTrimmed = 0;
    int graphOutputChannels = 0;
    int outputChannels = 0;
    double varispeedRatio = 1.0;
};

} // namespace sorvel
