#pragma once

// The input node's nested helpers, shared by its source files only.

#include "SorvelInputNode.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace SorvelNodes
{

/**
    Delivers pending speed notifications and releases retired sources on the
    message thread. The node detaches itself under the timer's mutex before
    any of its members go, and a callback uses the node only under that
    mutex, so no callback runs on a destroyed node.
*/
class SorvelInputNode::CallbackTimer final : public juce::Timer
{
public:
    explicit CallbackTimer (SorvelInputNode& n) : node (&n) {}

    void timerCallback() override
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (node != nullptr)
            node->onCallbackTimer();
    }

    /** Stops the timer and forgets the node; waits for a running callback. Any thread. */
    void detach()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        node = nullptr;
        stopTimer();
    }

private:
    std::mutex mutex;
    SorvelInputNode* node;
};

/** Hears the four fade parameters, on the thread that changed them. */
class SorvelInputNode::FadeParameterListener final : public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit FadeParameterListener (SorvelInputNode& n) : node (n) {}
    void parameterChanged (const juce::String& id, float value) override { node.onFadeParameterChanged (id, value); }

private:
    SorvelInputNode& node;
};

/** Hears "eqMatchStrength", on the thread that changed it. */
class SorvelInputNode::EQMatchParameterListener final : public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit EQMatchParameterListener (SorvelInputNode& n) : node (n) {}

    void parameterChanged (const juce::String& id, float value) override
    {
        if (id == Parameters::eqMatchStrengthId)
            node.onEqMatchStrengthChanged (value);
    }

private:
    SorvelInputNode& node;
};

} // namespace SorvelNodes
