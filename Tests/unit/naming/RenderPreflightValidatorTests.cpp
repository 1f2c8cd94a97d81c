#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/utils/RenderMemoryBudget.h>

namespace sorvel::tests
{

class RenderPreflightValidatorTests : public SorvelUnitTest
{
public:
    RenderPreflightValidatorTests() : SorvelUnitTest ("RenderPreflightValidator", "Utils") {}

    void runTest() override
    {
        beginTest ("Limits and budgets follow the installed memory, with floors and caps");
        {
            struct Case { int mb; juce::int64 limit, budget; };
            const Case cases[] = {
                { 512, 268435456LL, 536870912LL },
                { 8192, 2147483648LL, 4294967296LL },
                { 32768, 4294967296LL, 8589934592LL },
            };
            for (auto& c : cases)
            {
                expectEquals (computePerRenderMemoryLimit (c.mb), c.limit);
                expectEquals (computeAggregateMemoryBudget (c.mb), c.budget);
            }
        }

        beginTest ("Filling the budget refuses one more; destroying one grants it again");
        {
            const auto baseline = getGlobalReservedBytes();
            const juce::int64 budget = baseline + 3000;

            std::vector<RenderPreflightValidator::MemoryReservation> held;
            for (int i = 0; i < 3; ++i)
            {
                auto r = reserveAggregateMemory (1000, budget);
                expect (r.has_value());
                held.push_back (std::move (*r));
            }
            expect (! reserveAggregateMemory (1000, budget).has_value());
            expectEquals (getGlobalReservedBytes(), baseline + 3000);

            held.pop_back();
            auto again = reserveAggregateMemory (1000, budget);
            expect (again.has_value());

            // Moving hands the bytes over; they are given back once.
            AggregateMemoryReservation moved (std::move (*again));
            again.reset();
            expectEquals (getGlobalReservedBytes(), baseline + 3000);
            { auto sink = std::move (moved); }
            held.clear();
            expectEquals (getGlobalReservedBytes(), baseline);
        }
    }
};

static RenderPreflightValidatorTests renderPreflightValidatorTests;

} // namespace sorvel::tests
