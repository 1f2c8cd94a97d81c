#pragma once

#include <sorvel_core/Models/NodeGraph/interfaces/RenderClonePayload.h>

namespace sorvel
{

/** A graph that offline renders clone. */
class IRenderGraphCloneSource
{
public:
    virtual ~IRenderGraphCloneSource() = default;

    /** The graph's complete preset document, for building a render clone
        elsewhere; invalid when the document is not an object. Where the
        graph's preset state may be read (the message thread in GUI runs). */
    virtual RenderClonePayload createRenderClonePayload() = 0;
};

} // namespace sorvel
