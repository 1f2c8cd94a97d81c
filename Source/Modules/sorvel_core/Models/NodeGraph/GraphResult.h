#pragma once

#include <juce_core/juce_core.h>

/**
    The outcome of a graph operation: a code (0 success) and a message. The
    rebuild path reports through it; every code but None is a failure.
*/
struct GraphResult
{
    enum Code : int32_t
    {
        None = 0,
        InvalidNode = 1,
        InvalidConnection = 2,
        CyclicConnection = 3,
        ResourceAllocation = 4,
        AudioProcessing = 5,
        SerializationError = 6,
        ValidationError = 7,
        NoOutputNode = 8
    };

    int32_t code = None;
    juce::String message;

    bool succeeded() const noexcept { return code == None; }

    static GraphResult ok() { return {}; }
    static GraphResult failure (int32_t c, const juce::String& text) { return { c, text }; }

    /** The printed name of a code; "Unknown" for any other value. */
    static juce::String codeName (int32_t c)
    {
        static const char* const names[] = { "None", "InvalidNode", "InvalidConnection", "CyclicConnection", "ResourceAllocation",
                                             "AudioProcessing", "SerializationError", "ValidationError", "NoOutputNode" };
        return c >= 0 && c <= NoOutputNode ? juce::String (names[c]) : juce::String ("Unknown");
    }
};
