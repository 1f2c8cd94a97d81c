#pragma once

#include <memory>

namespace SorvelNodes
{

/**
    The node a processing core runs or reports to: kept alive by the core,
    reached by the audio thread through a plain pointer. Held once here for
    every core that has a node (the delegating core, the channel converter and
    splitter cores).

    attach and release run on the message thread inside the core's
    structural change, so no block is processing while they swap the node;
    get and isNodeBypassed are for any thread and take no lock.
*/
template <typename NodeType>
class DelegateNodeSlot
{
public:
    /** Takes node (may be null) in place of the current one. */
    void attach (std::shared_ptr<NodeType> node) noexcept
    {
        owner = std::move (node);
        raw = owner.get();
    }

    /** Drops the node; the pointer goes first. */
    void release() noexcept
    {
        raw = nullptr;
        owner.reset();
    }

    NodeType* get() const noexcept { return raw; }
    bool isEmpty() const noexcept { return owner == nullptr; }

    /** True when a node is attached and bypassed. */
    bool isNodeBypassed() const { return raw != nullptr && raw->isBypassed(); }

private:
    std::shared_ptr<NodeType> owner;
    NodeType* raw = nullptr;
};

} // namespace SorvelNodes
