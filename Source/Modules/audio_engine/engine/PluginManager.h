#pragma once

#include "audio_engine/engine/Plugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <mutex>

namespace audioengine
{

/**
    The engine's registry of plug-in types by name. Registration and lookup
    may happen on different threads: the registry is guarded by a mutex.
*/
class PluginManager
{
public:
    PluginManager();
    ~PluginManager();

    /** A plug-in type: its name and how to make one. */
    struct BuiltInType
    {
        explicit BuiltInType (juce::String typeName) : type (std::move (typeName)) {}
        virtual ~BuiltInType() = default;

        const juce::String type;

        /** Makes a plug-in from the creation info; null when it cannot. */
        virtual Plugin::Ptr create (const PluginCreationInfo&) = 0;
    };

    /** A type whose create does `new PluginClass (info)`. */
    template <typename PluginClass>
    struct BuiltInTypeFor : BuiltInType
    {
        explicit BuiltInTypeFor (juce::String typeName) : BuiltInType (std::move (typeName)) {}
        Plugin::Ptr create (const PluginCreationInfo& info) override { return new PluginClass (info); }
    };

    /** Registers a type; a second type of the same name is ignored. */
    void createBuiltInType (std::unique_ptr<BuiltInType>);

    /** Whether a type of that name is registered. */
    bool isTypeRegistered (const juce::String& type) const;

    /**
        Makes the plug-in that state's "type" names. Null for an unknown type or
        when the type's create fails (exceptions are caught and logged).
    */
    Plugin::Ptr createNewPlugin (Edit&, const juce::ValueTree& state, bool isNewPlugin = false);

    /** Filled by the application's plug-in scanner; the engine itself never reads it. */
    juce::KnownPluginList knownPluginList;

private:
    mutable std::mutex lock;
    std::map<juce::String, std::shared_ptr<BuiltInType>> types;

    JUCE_DECLARE_NON_COPYABLE (PluginManager)
};

} // namespace audioengine
