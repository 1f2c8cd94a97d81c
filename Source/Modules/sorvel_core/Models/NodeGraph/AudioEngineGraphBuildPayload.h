#pragma once

#include <sorvel_core/Models/NodeGraph/GraphBuildSnapshot.h>
#include <sorvel_core/interfaces/IUnifiedGraphBuildSource.h>

/**
    The payload a graph's build source gives the audio engine builder: the
    snapshot to be materialised, moved in (the snapshot passed in is left
    empty). Shared between the build source and whoever holds it; the
    builder reads it and never changes it.
*/
class AudioEngineGraphBuildPayload final : public sorvel::IUnifiedGraphBuildPayload
{
public:
    /** The kind the audio engine builder accepts. */
    static constexpr const char* kind = "audioengine.graph.materializer";

    explicit AudioEngineGraphBuildPayload (GraphBuildSnapshot&& source)
        : snapshot (std::move (source.nodes), std::move (source.connections), source.activeOutputNodeId)
    {
        source.nodes.clear();
        source.connections.clear();
    }

    std::string getPayloadKind() const override   { return kind; }
    const GraphBuildSnapshot& getSnapshot() const noexcept { return snapshot; }

private:
    const GraphBuildSnapshot snapshot;
};
