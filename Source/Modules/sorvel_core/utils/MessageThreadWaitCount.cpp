#include "MessageThreadWaitCount.h"

namespace sorvel
{

std::atomic<int32_t>& messageThreadWaitCount() noexcept
{
    static std::atomic<int32_t> count { 0 };
    return count;
}

} // namespace sorvel
