#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <vector>

namespace audioengine
{

/**
    The MIDI events of one block. Each event is a juce::MidiMessage whose time
    stamp is its position in the block, in seconds.

    The default constructor does not allocate, so an empty array may be made on
    the audio thread. Appending allocates only beyond the reserved capacity:
    nodes reserve when they are initialised.
*/
class MidiMessageArray
{
public:
    MidiMessageArray() noexcept = default;

    void clear() noexcept                   { messages.clear(); isAllNotesOff = false; }
    bool isEmpty() const noexcept           { return messages.empty(); }
    int size() const noexcept               { return (int) messages.size(); }
    void reserve (int numEvents)            { messages.reserve ((size_t) juce::jmax (0, numEvents)); }
    int getCapacity() const noexcept        { return (int) messages.capacity(); }

    /** Appends one event at the given time in the block (seconds). */
    void addMidiMessage (const juce::MidiMessage& message, double timeInBlockSeconds)
    {
        messages.push_back (message);
        messages.back().setTimeStamp (timeInBlockSeconds);
    }

    /** Appends every event of the source; the all-notes-off flag is set when either's is. */
    void mergeFrom (const MidiMessageArray& source)
    {
        messages.insert (messages.end(), source.messages.begin(), source.messages.end());
        isAllNotesOff = isAllNotesOff || source.isAllNotesOff;
    }

    /** Replaces the events by a copy of the source's events. */
    void copyFrom (const MidiMessageArray& source)
    {
        if (this == &source)
            return;

        messages.clear();
        messages.insert (messages.end(), source.messages.begin(), source.messages.end());
        isAllNotesOff = source.isAllNotesOff;
    }

    /** Removes the events for which predicate returns true, keeping the order. Never allocates. */
    template <typename Predicate>
    void removeIf (Predicate&& predicate)
    {
        messages.erase (std::remove_if (messages.begin(), messages.end(), predicate), messages.end());
    }

    juce::MidiMessage& operator[] (int index) noexcept             { return messages[(size_t) index]; }
    const juce::MidiMessage& operator[] (int index) const noexcept { return messages[(size_t) index]; }

    auto begin() noexcept       { return messages.begin(); }
    auto end() noexcept         { return messages.end(); }
    auto begin() const noexcept { return messages.begin(); }
    auto end() const noexcept   { return messages.end(); }

    /** Set when the block asks every note to stop. */
    bool isAllNotesOff = false;

private:
    std::vector<juce::MidiMessage> messages;
};

} // namespace audioengine
