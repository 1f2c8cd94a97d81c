#include "PluginManager.h"

namespace sorvel
{

PluginManager& PluginManager::getInstance()
{
    // Lives until the process ends: engines of any thread may still ask for it at exit.
    static auto* instance = new PluginManager();
    return *instance;
}

} // namespace sorvel
