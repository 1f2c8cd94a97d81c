#pragma once

#include <cstdint>
#include <vector>

namespace SorvelNodes
{

/**
    The running maximum of the last `window` values pushed, kept in a
    monotonic queue: each push costs a constant amount on average whatever
    the window length. The limiter's detectors push the largest |x| of all
    linked channels per sample, which gives the maximum over every channel's
    window at once.

    prepare allocates (control thread); push and clear allocate nothing.
*/
class SorvelLimiterWindowMaximum
{
public:
    /** Sizes the queue for windows of up to capacity samples and sets the window. */
    void prepare (int capacity, int window)
    {
        values.assign ((size_t) capacity + 1, 0.0f);
        stamps.assign ((size_t) capacity + 1, 0);
        setWindow (window);
        clear();
    }

    void setWindow (int window) noexcept { length = window < 1 ? 1 : window; }

    void clear() noexcept { head = tail = count = 0; }

    /** Appends v and returns the maximum of the window that ends with it. */
    float push (float v) noexcept
    {
        const int size = (int) values.size();
        if (size == 0)
            return v;

        ++counter;

        // Entries older than the window leave at the front.
        while (count > 0 && stamps[(size_t) head] <= counter - length)
        {
            head = (head + 1) % size;
            --count;
        }

        // Entries not larger than v can never be the maximum again.
        while (count > 0)
        {
            const int back = (tail - 1 + size) % size;
            if (values[(size_t) back] > v)
                break;
            tail = back;
            --count;
        }

        if (count == size)
        {
            head = (head + 1) % size;
            --count;
        }

        values[(size_t) tail] = v;
        stamps[(size_t) tail] = counter;
        tail = (tail + 1) % size;
        ++count;

        return values[(size_t) head];
    }

private:
    std::vector<float> values;
    std::vector<int64_t> stamps;
    int64_t counter = 0;
    int length = 1;
    int head = 0, tail = 0, count = 0;
};

} // namespace SorvelNodes
