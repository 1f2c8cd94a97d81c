#include "audio_engine/engine/PluginManager.h"
#include "audio_engine/engine/VolumeAndPanPlugin.h"

namespace audioengine
{

PluginManager::PluginManager()
{
    createBuiltInType (std::make_unique<BuiltInTypeFor<VolumeAndPanPlugin>> (VolumeAndPanPlugin::xmlTypeName));
}

PluginManager::~PluginManager() = default;

void PluginManager::createBuiltInType (std::unique_ptr<BuiltInType> type)
{
    if (type == nullptr)
        return;

    std::lock_guard<std::mutex> sl (lock);
    const auto name = type->type;
    types.emplace (name, std::shared_ptr<BuiltInType> (std::move (type)));
}

bool PluginManager::isTypeRegistered (const juce::String& type) const
{
    std::lock_guard<std::mutex> sl (lock);
    return types.find (type) != types.end();
}

Plugin::Ptr PluginManager::createNewPlugin (Edit& edit, const juce::ValueTree& state, bool isNewPlugin)
{
    std::shared_ptr<BuiltInType> type;

    {
        std::lock_guard<std::mutex> sl (lock);
        auto found = types.find (state.getProperty ("type").toString());

        if (found == types.end())
            return {};

        type = found->second;
    }

    try
    {
        return type->create ({ edit, state, isNewPlugin });
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("audioengine: plug-in of type " + type->type + " not made: " + e.what());
    }
    catch (...)
    {
        juce::Logger::writeToLog ("audioengine: plug-in of type " + type->type + " not made");
    }

    return {};
}

} // namespace audioengine
