#pragma once

#include "audio_engine/engine/Plugin.h"

namespace audioengine
{

class SelectionManager;

/**
    The ordered plug-ins of a track (or the master chain). Holds a reference
    to each; their "PLUGIN" trees are children of the owner's state, in the
    same order. Message thread.
*/
class PluginList
{
public:
    PluginList (Edit&, Track* owner, juce::ValueTree parentState);
    ~PluginList();

    int size() const noexcept                  { return plugins.size(); }
    Plugin* operator[] (int index) const noexcept { return plugins[index].get(); }
    Plugin* const* begin() const noexcept       { return plugins.begin(); }
    Plugin* const* end() const noexcept         { return plugins.end(); }
    juce::Array<Plugin*> getPlugins() const;
    int indexOf (const Plugin*) const noexcept;

    /** Inserts at index (-1 or beyond the end: appends). A plug-in already in another list leaves it first. */
    void insertPlugin (Plugin::Ptr, int index, SelectionManager* = nullptr);

    /** Removes the plug-in (and its state) from the list. */
    void removePlugin (Plugin*);

    /** Adopts a plug-in whose state is already a child of the list's state (edit loading). */
    void addLoadedPlugin (Plugin::Ptr);

    Edit& edit;

private:
    Track* const owner;
    juce::ValueTree parentState;
    juce::ReferenceCountedArray<Plugin> plugins;

    JUCE_DECLARE_NON_COPYABLE (PluginList)
};

} // namespace audioengine
