#include "DefaultSettingsStore.h"

namespace sorvel
{

DefaultSettingsStore& DefaultSettingsStore::instance()
{
    static DefaultSettingsStore store;
    return store;
}

} // namespace sorvel
