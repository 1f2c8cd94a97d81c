#pragma once

#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "Utils/TestEngineManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace audioengine { class Engine; }
namespace sorvel { class AudioEngineDeviceAdapter; class AudioSession; }

/**
    A working node graph the way the application has one: an offline device
    adapter, an AudioSession and a TestableSorvelNodeGraph attached to it, all
    made on the message thread (in the headless pass the shared test message
    thread). The destructor releases graph and session on the message thread
    with a bounded wait and then waits for the work they posted.
*/
class GraphTestEnvironment
{
public:
    /** Uses the given engine (not owned); clears the new graph when asked. */
    GraphTestEnvironment (audioengine::Engine* engine, bool clearGraphOnStart);
    ~GraphTestEnvironment();

    /** Runs fn on the message thread, waiting at most limitMs; true when it ran to its end. */
    bool invokeOnMessageThread (std::function<void()> fn, const juce::String& label, int limitMs);

    /** Runs fn with the graph on the message thread (5000 ms); false without a graph or on time-out. */
    bool withGraphOnMessageThread (const std::function<void (TestableSorvelNodeGraph&)>& fn);

    bool headlessEnvironment = false;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    SharedMessageThreadLease messageThreadLease;
    audioengine::Engine* engine = nullptr;
    std::unique_ptr<sorvel::AudioEngineDeviceAdapter> deviceAdapter;
    std::unique_ptr<sorvel::AudioSession> session;
    std::unique_ptr<TestableSorvelNodeGraph> graph;
    bool clearGraphOnStart = false;

private:
    void initialiseEnvironment();
    void waitForPostedWork (int limitMs);
};
