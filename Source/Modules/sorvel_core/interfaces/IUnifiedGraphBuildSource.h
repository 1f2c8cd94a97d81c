#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sorvel
{

/** What a build source hands the builder besides nodes and connections; the
    builder casts it by its kind. */
class IUnifiedGraphBuildPayload
{
public:
    virtual ~IUnifiedGraphBuildPayload() = default;

    /** Names the kind of payload, so a builder accepts only its own. */
    virtual std::string getPayloadKind() const = 0;
};

/** A build's outcome as engine-neutral callers see it. */
class GraphBuildResult
{
public:
    virtual ~GraphBuildResult() = default;

    /** 0 on success, any other value a failure. */
    virtual uint8_t getErrorCode() const = 0;

    /** Empty on success; otherwise what went wrong. */
    virtual std::string getMessage() const = 0;
};

/** The engine-neutral record of one node of a build. */
struct UnifiedGraphNodeDescriptor
{
    uint32_t nodeId = 0;
    std::string typeName;       ///< UTF-8
    std::string displayName;    ///< UTF-8
    int32_t numInputChannels = 0;
    int32_t numOutputChannels = 0;
    bool hasHandle = false;     ///< always false from the node graph's source
    int32_t latencySamples = 0;
    std::vector<std::pair<std::string, std::string>> properties;
    std::shared_ptr<void> handle;
};

/** One connection of a build (the output pin is not passed on). */
struct UnifiedGraphConnection
{
    uint32_t sourceNodeId = 0;
    uint32_t sourceChannel = 0;
    uint32_t destNodeId = 0;
    uint32_t destChannel = 0;
};

/** What the unified graph builder reads; the builder destroys it after the build. */
class IUnifiedGraphBuildSource
{
public:
    virtual ~IUnifiedGraphBuildSource() = default;

    /** One descriptor per node, in snapshot order. */
    virtual std::vector<UnifiedGraphNodeDescriptor> getBuildNodes() const = 0;

    /** One record per connection, in stored order. */
    virtual std::vector<UnifiedGraphConnection> getBuildConnections() const = 0;

    /** The output node the build should end in (0: none). */
    virtual uint32_t getOutputNodeId() const = 0;

    /** The materialisation payload (shared). */
    virtual std::shared_ptr<IUnifiedGraphBuildPayload> getPayload() const = 0;

    /** A handle to the node's engine object, or empty. */
    virtual std::shared_ptr<void> getNodeHandle (uint32_t nodeId) const = 0;
};

} // namespace sorvel
