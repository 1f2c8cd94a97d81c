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

/** createTestEngine as the suites' first section; null (and a failed
    expectation) when there is no engine. */
inline audioengine::Engine* requireTestEngine (juce::UnitTest& suite)
{
    auto* engine = createTestEngine();
    suite.beginTest ("engine");
    suite.expect (engine != nullptr, "The shared test engine should exist");
    return engine;
}

} // namespace sorvel::tests
