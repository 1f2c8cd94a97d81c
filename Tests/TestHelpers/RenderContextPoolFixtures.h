#pragma once

#include "Utils/TestEngineManager.h"

namespace sorvel::tests
{

/** The engine the render-context pool suites build their pools over: the
    pass's shared test engine. */
inline audioengine::Engine* createTestEngine()
{
    return TestEngineManager::getSharedEngine();
}

} // namespace sorvel::tests
