#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace sorvel
{

/** Scans, search folders and the persisted plug-in list, as the rest of the
    program sees the plug-in catalogue. */
class IPluginScanService
{
public:
    /** Observer of scans. Calls may come from the scanning thread (failures
        found while scanning); implementations hand UI work to the message
        thread themselves. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A scan began. */
        virtual void pluginScanStarted() {}
        /** A scan finished normally. */
        virtual void pluginScanCompleted() {}
        /** Progress of the running scan, 0 to 1. */
        virtual void pluginScanProgress (float /*progress*/) {}
        /** A scan ended early or found nothing. */
        virtual void pluginScanCancelled() {}
        /** A plug-in failed and was blacklisted (or was skipped as blacklisted). */
        virtual void pluginScanFailed (const juce::String& /*file*/, const juce::String& /*reason*/) {}
        /** The known-plug-in list changed after a scan. */
        virtual void pluginListChanged() {}
    };

    virtual ~IPluginScanService() = default;

    /** Adds an observer once; a null pointer is refused with an assertion record. */
    virtual void addListener (Listener* listener) = 0;
    /** Removes an observer (nothing when absent). */
    virtual void removeListener (Listener* listener) = 0;
    /** Starts a background scan of the given folders (the default and custom
        folders when empty); true when one started. */
    virtual bool startPluginScan (const juce::FileSearchPath& paths) = 0;
    /** True while a scan runs. */
    virtual bool isScanInProgress() const = 0;
    /** Last progress, 0 to 1. */
    virtual float getScanProgress() const = 0;
    /** The platform's default plug-in folders. */
    virtual juce::FileSearchPath getDefaultPluginPath() const = 0;
    /** Folders the user added. */
    virtual juce::FileSearchPath getCustomPluginPaths() const = 0;
    /** Writes the known list as XML to any file (not throttled). */
    virtual void savePluginListTo (const juce::File& file) = 0;
    /** Replaces the known list with the XML file's, when it parses. */
    virtual void loadPluginListFrom (const juce::File& file) = 0;
    /** Number of known plug-in types. */
    virtual int getNumKnownPlugins() const = 0;
    /** Forgets every known plug-in type. */
    virtual void clearKnownPlugins() = 0;
};

} // namespace sorvel
