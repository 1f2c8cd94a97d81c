#include "CLITestHelpers.h"

#include "TestHelpers/GraphTestEnvironment.h"
#include "Utils/TestEngineManager.h"

#include <memory>
#include <mutex>

namespace
{
    std::mutex sharedEnvironmentMutex;
    std::unique_ptr<GraphTestEnvironment> sharedEnvironment;
}

GraphTestEnvironment* CLITestHelpers::getSharedGraphEnvironment()
{
    const std::lock_guard<std::mutex> lg (sharedEnvironmentMutex);
    if (sharedEnvironment == nullptr)
        if (auto* engine = TestEngineManager::getSharedEngine())
            sharedEnvironment = std::make_unique<GraphTestEnvironment> (engine, true);
    return sharedEnvironment.get();
}

void CLITestHelpers::preInitialise()
{
    auto* env = getSharedGraphEnvironment();
    if (env == nullptr || env->graph == nullptr)
        return;

    auto& graph = *env->graph;

    graph.beginBatchOperation();
    const auto input = graph.addNode ("Input", "WarmupInput", { 0.0, 0.0 });
    const auto output = graph.addNode ("Output", "WarmupOutput", { 200.0, 0.0 });
    if (input != 0 && output != 0)
    {
        graph.connectNodes (input, 0, output, 0, -1);
        graph.setActiveOutputNode (output);
    }
    graph.endBatchOperation();

    graph.beginBatchOperation();
    graph.clearGraph();
    graph.endBatchOperation();
}

void CLITestHelpers::resetSharedGraphEnvironment()
{
    std::unique_ptr<GraphTestEnvironment> released;
    {
        const std::lock_guard<std::mutex> lg (sharedEnvironmentMutex);
        released = std::move (sharedEnvironment);
    }
    // The environment's destructor releases graph and session on the message thread.
    released.reset();
}
