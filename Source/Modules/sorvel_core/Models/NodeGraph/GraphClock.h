#pragma once

#include <cstdint>

namespace sorvel
{

/**
    The millisecond clock the graph reads for its grace times and back-offs.
    Tests hand in a clock they advance by hand, so no case waits for real time.
*/
class IGraphClock
{
public:
    virtual ~IGraphClock() = default;

    /** A monotonic time in milliseconds; only differences are meaningful. Any thread. */
    virtual int64_t nowMs() const = 0;
};

/** The system's millisecond counter since start-up, widened to 64 bits. */
class SystemGraphClock final : public IGraphClock
{
public:
    int64_t nowMs() const override;

    /** The one process-wide instance. */
    static const SystemGraphClock& instance();
};

} // namespace sorvel
