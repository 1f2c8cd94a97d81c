#pragma once

#include <sorvel_core/Models/SorvelNodes/base/GenerationGuard.h>

#include <atomic>
#include <memory>

namespace sorvel::graph
{

/**
    Mix-in of engine nodes that a graph generation creates besides the
    processing-core wrappers (the tap fan-out node among them). It keeps
    plain pointers to its generation's reader counter and retiring flag; the
    generation owns both and outlives every reader (its retirement waits for
    the counter to drain).

    A guard made while either pointer is null is invalid and touches no
    counter: callers with a wired counter skip their work then.
*/
class GenerationGuardedNode
{
public:
    virtual ~GenerationGuardedNode() = default;

    /** Stores the counter and the flag the references point to (null for an
        expired one); the temporary strong references are dropped at once.
        Graph-building thread, before the generation is published. */
    void setGenerationReaders (std::weak_ptr<std::atomic<int>> readers, std::weak_ptr<std::atomic<bool>> retiring)
    {
        {
            auto lockedReaders = readers.lock();
            generationReaders.store (lockedReaders.get());
        }
        {
            auto lockedRetiring = retiring.lock();
            generationRetiring.store (lockedRetiring.get());
        }
    }

    /** A reader hold for one audio-thread call; invalid when unwired or retiring. Lock-free. */
    SorvelNodes::GenerationGuard createGenerationGuard() const noexcept
    {
        auto* readers = generationReaders.load();
        auto* retiring = generationRetiring.load();

        if (readers == nullptr || retiring == nullptr)
            return {};

        return SorvelNodes::GenerationGuard (readers, *retiring);
    }

    /** True when a reader counter is wired (callers then honour the guard). */
    bool hasGenerationReaders() const noexcept { return generationReaders.load() != nullptr; }

private:
    std::atomic<std::atomic<int>*> generationReaders { nullptr };
    std::atomic<std::atomic<bool>*> generationRetiring { nullptr };
};

} // namespace sorvel::graph
