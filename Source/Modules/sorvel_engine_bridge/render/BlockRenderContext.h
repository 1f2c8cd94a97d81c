#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

class SafeNodePlayer;

namespace sorvel
{

class IUnifiedGraphBuilder;

/** Receives one finished block: the buffer, the samples to take from it and
    the output position of its first sample. False stops the render. */
using StreamingSink = std::function<bool (const juce::AudioBuffer<float>&, int, juce::int64)>;

/** What the block loop needs of one render. */
struct BlockRenderContext
{
    juce::AudioFormatReader* reader = nullptr;  ///< null: the loop feeds silence
    juce::int64 sourceLength = 0;
    double sourceSampleRate = 0.0;
    int sourceChannels = 0;
    bool tailEnabled = false;
    double tailSeconds = 0.0;
    double outputSampleRate = 0.0;
    double varispeedRatio = 1.0;
    IUnifiedGraphBuilder* graphBuilder = nullptr;
    SafeNodePlayer* player = nullptr;
    int graphChannels = 0;
    int latencySamples = 0;
    int blockSize = 512;
    int prerollBlocks = 0;
    std::function<bool()> shouldCancel;
    std::function<void (float)> onProgress;
    int sinkChannels = 0;          ///< 0 or less: the graph's channels
    int nonFinitePolicy = 0;       ///< 0 fail, 1 replace with 0, else pass on
    StreamingSink sink;
};

/** What the loop reached. On an error the counts are those reached so far. */
struct BlockRenderResult
{
    juce::int64 samplesWritten = 0;
    juce::int64 latencySamplesTrimmed = 0;
    bool cancelled = false;
    juce::String errorMessage;
};

} // namespace sorvel
