#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/utils/FadeCurveLUT.h>

#include <cmath>
#include <thread>
#include <vector>

namespace sorvel::tests
{

class FadeCurveLUTTests : public SorvelUnitTest
{
public:
    FadeCurveLUTTests() : SorvelUnitTest ("Fade Curve LUT", "DSP/LUT") {}

    void runTest() override
    {
        beginTest ("initialize from several threads at once fills the tables once and leaves them ready");
        {
            std::vector<std::thread> threads;
            for (int i = 0; i < 4; ++i)
                threads.emplace_back ([] { FadeCurveLUT::initialize(); });
            for (auto& t : threads)
                t.join();
            FadeCurveLUT::initialize();

            expect (FadeCurveLUT::isInitialized());
            expect (FadeCurveLUT::getCurveTable (9) == FadeCurveLUT::getCurveTable (0));
            expect (FadeCurveLUT::getCurveTable (-1) == FadeCurveLUT::getCurveTable (0));
            expect (FadeCurveLUT::getShapeTable (4) == FadeCurveLUT::getShapeTable (0));
            expect (FadeCurveLUT::getCurveTable (3) != FadeCurveLUT::getCurveTable (0));
        }

        beginTest ("Every curve and shape runs from 0 to 1, and lookups stay within 0.001 of the formulas");
        {
            float worst = 0.0f;
            for (int c = 0; c < FadeCurveLUT::numCurves; ++c)
            {
                expectEquals (FadeCurveLUT::lookupCurve (c, 0.0f), 0.0f);
                expectWithinAbsoluteError (FadeCurveLUT::lookupCurve (c, 1.0f), 1.0f, 1.0e-6f);
                for (int j = 0; j <= 1000; ++j)
                {
                    const float x = (float) j / 1000.0f;
                    worst = juce::jmax (worst, std::abs (FadeCurveLUT::lookupCurve (c, x) - FadeCurveLUT::computeCurve (x, c)));
                }
            }

            for (int s = 0; s < FadeCurveLUT::numShapes; ++s)
            {
                expectEquals (FadeCurveLUT::lookupShape (s, 0.0f), 0.0f);
                expectWithinAbsoluteError (FadeCurveLUT::lookupShape (s, 1.0f), 1.0f, 1.0e-6f);
                for (int j = 0; j <= 1000; ++j)
                {
                    const float x = (float) j / 1000.0f;
                    worst = juce::jmax (worst, std::abs (FadeCurveLUT::lookupShape (s, x) - FadeCurveLUT::computeShape (x, s)));
                }
            }

            expect (worst < 0.001f, juce::String (worst));
        }

        beginTest ("Formulas at the midpoint, out-of-range positions and curve indexes");
        {
            expectWithinAbsoluteError (FadeCurveLUT::computeCurve (0.5f, 1), std::log10 (5.5f), 1.0e-6f);
            expectWithinAbsoluteError (FadeCurveLUT::computeCurve (0.5f, 2), (std::exp (1.0f) - 1.0f) / 6.389056f, 1.0e-6f);
            expectWithinAbsoluteError (FadeCurveLUT::computeCurve (0.5f, 4), 0.5f, 1.0e-6f);
            expectWithinAbsoluteError (FadeCurveLUT::computeShape (0.5f, 2), 1.0f - std::cos (0.785398f), 1.0e-6f);

            expectEquals (FadeCurveLUT::lookupCurve (5, -0.5f), FadeCurveLUT::lookupCurve (5, 0.0f));
            expectEquals (FadeCurveLUT::lookupCurve (5, 1.5f), FadeCurveLUT::lookupCurve (5, 1.0f));
            expectEquals (FadeCurveLUT::lookupCurve (8, 0.3f), 0.3f);
            expectEquals (FadeCurveLUT::lookupCurve (-1, 0.3f), 0.3f);
            expectEquals (FadeCurveLUT::lookupCurve (3, std::nanf ("")), 0.0f);
        }

        beginTest ("Curves map to the nearest engine shape");
        {
            const int expected[] = { 0, 2, 1, 3, 3, 3, 1, 2 };
            for (int c = 0; c < 8; ++c)
                expectEquals (FadeCurveLUT::mapCurveToShape (c), expected[c]);
            expectEquals (FadeCurveLUT::mapCurveToShape (42), 0);
        }
    }
};

static FadeCurveLUTTests fadeCurveLUTTests;

} // namespace sorvel::tests
