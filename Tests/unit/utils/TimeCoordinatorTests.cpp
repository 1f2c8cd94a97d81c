#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/utils/TimeCoordinator.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{

class TimeCoordinatorTests : public SorvelUnitTest
{
public:
    TimeCoordinatorTests() : SorvelUnitTest ("TimeCoordinator", "Utilities/TimeCoordinator") {}

    void runTest() override
    {
        beginTest ("setSpeedRatio clamps to 0.25..4 and ignores values that are not finite");
        {
            struct Case { double requested, stored; };
            for (auto c : { Case { 0.0, 0.25 }, Case { -2.0, 0.25 }, Case { 0.00001, 0.25 }, Case { 100.0, 4.0 }, Case { 1.5, 1.5 } })
            {
                TimeCoordinator tc;
                tc.setSpeedRatio (2.0);
                expectEquals (tc.setSpeedRatio (c.requested), c.stored);
                expectEquals (tc.getSpeedRatio(), c.stored);
            }

            TimeCoordinator tc;
            tc.setSpeedRatio (2.0);
            tc.setSpeedRatio (std::numeric_limits<double>::quiet_NaN());
            tc.setSpeedRatio (std::numeric_limits<double>::infinity());
            expectEquals (tc.getSpeedRatio(), 2.0);
        }

        beginTest ("Conversions: 2x halves the timeline, 0.5x doubles it, and the two directions invert each other");
        {
            TimeCoordinator tc;
            expectEquals (tc.sourceToTimeline (7.0), 7.0);
            tc.setSpeedRatio (2.0);
            expectEquals (tc.sourceToTimeline (10.0), 5.0);
            tc.setSpeedRatio (0.5);
            expectEquals (tc.sourceToTimeline (5.0), 10.0);

            for (double r : { 0.25, 0.7, 1.0, 3.3, 4.0 })
            {
                tc.setSpeedRatio (r);
                expectWithinAbsoluteError (tc.timelineToSource (tc.sourceToTimeline (12.345)), 12.345, 1.0e-12);
            }
        }

        beginTest ("isValidSpeedRatio");
        {
            for (double r : { 0.25, 0.5, 1.0, 2.0, 4.0 })
                expect (TimeCoordinator::isValidSpeedRatio (r));
            for (double r : { 0.0, -1.0, 0.00005, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN() })
                expect (! TimeCoordinator::isValidSpeedRatio (r), juce::String (r));
        }
    }
};

static TimeCoordinatorTests timeCoordinatorTests;

} // namespace sorvel::tests
