#pragma once

namespace sorvel
{

/**
    The builder that turns a snapshot of the node graph into one engine
    playback graph. The graph owns one; its operations are declared by the
    builder code that implements them.
*/
class IUnifiedGraphBuilder
{
public:
    virtual ~IUnifiedGraphBuilder() = default;
};

} // namespace sorvel
