#pragma once

#include <sorvel_core/Models/NodeGraph/GraphBuildSnapshot.h>
#include <sorvel_core/interfaces/IUnifiedGraphBuildSource.h>

#include <optional>

/**
    The engine-neutral build source over one snapshot of the graph: what the
    unified builder reads. It owns its snapshot and shares the payload (which
    carries its own copy of the snapshot for the engine builder).
*/
class SorvelNodeGraphBuildSource final : public sorvel::IUnifiedGraphBuildSource
{
public:
    SorvelNodeGraphBuildSource (GraphBuildSnapshot&& snapshot, std::optional<uint32_t> outputNodeOverride,
                                std::shared_ptr<sorvel::IUnifiedGraphBuildPayload> payload);

    std::vector<sorvel::UnifiedGraphNodeDescriptor> getBuildNodes() const override;
    std::vector<sorvel::UnifiedGraphConnection> getBuildConnections() const override;

    /** The override when one was given (0 included), else the snapshot's active output. */
    uint32_t getOutputNodeId() const override;
    std::shared_ptr<sorvel::IUnifiedGraphBuildPayload> getPayload() const override { return payload; }

    /** Always empty from this source. */
    std::shared_ptr<void> getNodeHandle (uint32_t) const override { return {}; }

private:
    GraphBuildSnapshot snapshot;
    std::optional<uint32_t> outputNodeOverride;
    std::shared_ptr<sorvel::IUnifiedGraphBuildPayload> payload;
};
