#pragma once

// The precompiled header of our modules: the framework headers nearly every
// source includes, parsed once per build instead of once per source. Only
// headers that change with a framework upgrade belong here, never our own.

// First, as the forced include it replaces (cmake/SorvelJuce.cmake).
#include "../juce/SorvelAssertionHook.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
