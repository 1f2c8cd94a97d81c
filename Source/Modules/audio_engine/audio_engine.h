#pragma once

// The engine layer: playback graphs and the engine objects built on JUCE.
// Depends on JUCE (and libsoundtouch for the time-stretcher) only.

#include "audio_engine/buffer/ChannelArrayView.h"
#include "audio_engine/buffer/ChannelArrayBuffer.h"
#include "audio_engine/midi/MidiMessageArray.h"
#include "audio_engine/graph/NodeProperties.h"
#include "audio_engine/graph/PlaybackInitialisationInfo.h"
#include "audio_engine/graph/Node.h"
#include "audio_engine/graph/NodeGraph.h"
#include "audio_engine/graph/NodePlayerUtils.h"
#include "audio_engine/graph/LatencyNode.h"
#include "audio_engine/graph/SummingNode.h"
#include "audio_engine/graph/PlayHead.h"
#include "audio_engine/engine/ResamplingQuality.h"
#include "audio_engine/engine/Ditherer.h"
#include "audio_engine/engine/EngineBehaviour.h"
#include "audio_engine/engine/UIBehaviour.h"
#include "audio_engine/engine/PropertyStorage.h"
#include "audio_engine/engine/TemporaryFileManager.h"
#include "audio_engine/engine/BackgroundJobManager.h"
#include "audio_engine/engine/AudioFile.h"
#include "audio_engine/engine/AudioFileCache.h"
#include "audio_engine/engine/AudioFileManager.h"
#include "audio_engine/engine/DeviceManager.h"
#include "audio_engine/engine/Engine.h"
