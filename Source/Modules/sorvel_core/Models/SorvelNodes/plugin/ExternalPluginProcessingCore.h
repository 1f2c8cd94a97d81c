#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>

namespace SorvelNodes
{

/**
    The processing core of a hosted plug-in node ("ExternalPlugin"). Until
    plug-in hosting runs inside the render graph it passes its block through
    unchanged and has no sidechain; the core registry hands it out so that a
    plug-in node keeps one core across rebuilds like every other node.

    Threads: processBuffer on the audio thread, allocating nothing.
*/
class ExternalPluginProcessingCore : public SorvelProcessingCore
{
public:
    explicit ExternalPluginProcessingCore (int32_t nodeId) : SorvelProcessingCore (nodeId) {}

    bool prepareProcessing (double sampleRate, int blockSize) override { storePrepareSettings (sampleRate, blockSize); return true; }
    using SorvelProcessingCore::prepareProcessing;
    void processBuffer (const AudioView&) override {}
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    juce::String getName() const override { return "ExternalPlugin"; }
};

} // namespace SorvelNodes
