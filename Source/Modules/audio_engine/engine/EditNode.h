#pragma once

#include "audio_engine/engine/ProcessState.h"
#include "audio_engine/graph/Node.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace audioengine
{

class Edit;
class Clip;
class Track;

/** What createNodeForEdit plays. */
struct CreateNodeParams
{
    ProcessState& processState;
    double sampleRate = 44100.0;
    int blockSize = 512;
    const juce::Array<Clip*>* allowedClips = nullptr;
    const juce::Array<Track*>* allowedTracks = nullptr;
    bool forRendering = false;
    bool includePlugins = true;
    bool includeMasterPlugins = true;
    bool includeBypassedPlugins = false;
    bool useBufferedReading = true;
};

/**
    A graph node that plays an edit's clips at the timeline position the
    process state gives each block (silence while its play head is stopped),
    with the edit's plug-ins when the parameters ask for them. Latency 0;
    channels: the widest clip (at least 1). Live nodes read without waiting
    for the disk; render nodes wait. Null when nothing can be made.
    Make it off the audio thread.
*/
std::unique_ptr<graph::Node> createNodeForEdit (Edit&, const CreateNodeParams&);

} // namespace audioengine
