#include "TestEngineManager.h"

audioengine::Engine* TestEngineManager::getSharedEngine()
{
    return nullptr;
}

void TestEngineManager::releaseSharedEngine()
{
}
