#pragma once

namespace sorvel
{

/** A graph that offline renders clone. Its operation is declared with the
    render-clone payload it produces. */
class IRenderGraphCloneSource
{
public:
    virtual ~IRenderGraphCloneSource() = default;
};

} // namespace sorvel
