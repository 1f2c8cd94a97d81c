#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvel
{

/** Identifies a hosted plug-in instance; 0 is no instance. */
using PluginInstanceId = std::uint32_t;

/** How a plug-in load ended. */
enum class PluginLoadResult : int
{
    Success  = 0,
    NotFound = 1,
    Failed   = 2
};

/** Hosting of plug-ins, seen from the core. Components that were given no
    host use NullPluginHost::shared(). */
class IPluginHost
{
public:
    using LoadCallback = std::function<void (PluginInstanceId, PluginLoadResult)>;

    virtual ~IPluginHost() = default;

    /** Loads the plug-in named by its identifier (e.g. "vst3:Vendor:Plugin")
        and calls back once with the new instance's id and the result. */
    virtual void loadPluginAsync (const juce::String& pluginIdentifier, LoadCallback onLoaded) = 0;
    virtual PluginInstanceId loadPluginBlocking (const juce::String& pluginIdentifier, PluginLoadResult& status) = 0;
    virtual void unloadPlugin (PluginInstanceId id) = 0;
    virtual bool setBypass (PluginInstanceId id, bool bypassed) = 0;
    virtual std::optional<bool> isBypassed (PluginInstanceId id) = 0;
    virtual std::optional<juce::String> getPluginName (PluginInstanceId id) = 0;
    virtual int getNumParameters (PluginInstanceId id) = 0;
    virtual std::optional<float> getParameterValue (PluginInstanceId id, int index) = 0;
    virtual bool setParameterValue (PluginInstanceId id, int index, float value) = 0;
    virtual std::optional<juce::String> getParameterName (PluginInstanceId id, int index) = 0;
    virtual std::vector<std::uint8_t> getStateBlob (PluginInstanceId id) = 0;
    virtual bool setStateBlob (PluginInstanceId id, const std::vector<std::uint8_t>& state) = 0;
    virtual std::unique_ptr<juce::AudioProcessorEditor> createEditor (PluginInstanceId id) = 0;
};

/** The host of a component without one: nothing is ever found or loaded. */
class NullPluginHost final : public IPluginHost
{
public:
    static NullPluginHost& shared()
    {
        static NullPluginHost instance;
        return instance;
    }

    /** Calls back at once, on the calling thread, with NotFound and id 0. */
    void loadPluginAsync (const juce::String&, LoadCallback onLoaded) override
    {
        if (onLoaded)
            onLoaded (0, PluginLoadResult::NotFound);
    }

    PluginInstanceId loadPluginBlocking (const juce::String&, PluginLoadResult& status) override
    {
        status = PluginLoadResult::NotFound;
        return 0;
    }

    void unloadPlugin (PluginInstanceId) override                                        {}
    bool setBypass (PluginInstanceId, bool) override                                     { return false; }
    std::optional<bool> isBypassed (PluginInstanceId) override                           { return std::nullopt; }
    std::optional<juce::String> getPluginName (PluginInstanceId) override                { return std::nullopt; }
    int getNumParameters (PluginInstanceId) override                                     { return 0; }
    std::optional<float> getParameterValue (PluginInstanceId, int) override              { return std::nullopt; }
    bool setParameterValue (PluginInstanceId, int, float) override                       { return false; }
    std::optional<juce::String> getParameterName (PluginInstanceId, int) override        { return std::nullopt; }
    std::vector<std::uint8_t> getStateBlob (PluginInstanceId) override                   { return {}; }
    bool setStateBlob (PluginInstanceId, const std::vector<std::uint8_t>&) override      { return false; }
    std::unique_ptr<juce::AudioProcessorEditor> createEditor (PluginInstanceId) override { return nullptr; }
};

} // namespace sorvel
