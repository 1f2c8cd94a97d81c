#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/dsp/SparseMatrix.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace sorvel::tests
{
using SorvelDSP::MatrixConverter;
using SorvelDSP::SparseMatrix;

namespace
{
/** The gain of the (in, out) route, summed over its cells. */
float gainOf (const SparseMatrix& m, int in, int out)
{
    float g = 0.0f;
    for (auto& c : m.getCells())
        if (c.in == in && c.out == out)
            g += c.gain;
    return g;
}
} // namespace

class SparseMatrixTests : public SorvelUnitTest
{
public:
    SparseMatrixTests() : SorvelUnitTest ("SparseMatrix", "DSP/Matrix") {}

    void runTest() override
    {
        beginTest ("Default conversions between channel counts");
        {
            struct Route { int in, out; float gain; };
            struct Case { int inputs, outputs, mode; int cellCount; std::vector<Route> routes; };

            const float N = 0.70710677f;
            const std::vector<Case> cases = {
                { 2, 2, 0, 2, { { 0, 0, 1.0f }, { 1, 1, 1.0f } } },
                { 2, 1, 0, 2, { { 0, 0, 0.5f }, { 1, 0, 0.5f } } },
                { 2, 1, 1, 2, { { 0, 0, 0.5f }, { 1, 0, 0.5f } } },
                { 2, 1, 2, 1, { { 0, 0, 1.0f } } },
                { 2, 1, 3, 1, { { 1, 0, 1.0f } } },
                { 2, 1, 4, 2, { { 0, 0, 0.5f }, { 1, 0, 0.5f } } },
                { 2, 1, 9, 0, {} },
                { 6, 2, 0, 6, { { 0, 0, 0.41421354f }, { 2, 0, 0.29289320f }, { 4, 0, 0.29289320f }, { 3, 0, 0.0f } } },
                { 8, 2, 0, 8, { { 0, 0, 0.34314573f }, { 2, 0, 0.24264067f }, { 6, 0, 0.17157286f }, { 7, 1, 0.17157286f } } },
                { 3, 2, 0, 4, { { 0, 0, 0.5857864f }, { 2, 0, 0.41421354f } } },
                { 2, 6, 0, 8, { { 0, 0, 1.0f }, { 0, 2, N }, { 1, 3, 0.1f }, { 1, 5, 1.0f } } },
                { 1, 2, 0, 2, { { 0, 0, 1.0f }, { 0, 1, 1.0f } } },
                { 6, 8, 0, 8, { { 4, 6, 1.0f }, { 5, 7, 1.0f } } },
                { 5, 3, 0, 3, { { 0, 0, 1.0f }, { 2, 2, 1.0f }, { 4, 0, 0.0f } } },
                { 0, 2, 0, 0, {} },
            };

            for (auto& c : cases)
            {
                auto m = SparseMatrix::createConversion (c.inputs, c.outputs, c.mode);
                const auto label = juce::String (c.inputs) + " -> " + juce::String (c.outputs) + " mode " + juce::String (c.mode);
                expectEquals ((int) m.getCells().size(), c.cellCount, label);

                for (auto& r : c.routes)
                    expectWithinAbsoluteError (gainOf (m, r.in, r.out), r.gain, 1.0e-6f, label);
            }
        }

        beginTest ("Routing: 5.1 to stereo sums the routes of each output");
        {
            auto m = SparseMatrix::createConversion (6, 2, 0);
            juce::AudioBuffer<float> in (6, 4), out (2, 4);

            for (int ch = 0; ch < 6; ++ch)
                for (int i = 0; i < 4; ++i)
                    in.setSample (ch, i, (float) (ch + 1) * (i + 1));

            m.process (in, out, 4);

            for (int i = 0; i < 4; ++i)
            {
                const float left = 0.41421354f * in.getSample (0, i) + 0.29289320f * (in.getSample (2, i) + in.getSample (4, i));
                const float right = 0.41421354f * in.getSample (1, i) + 0.29289320f * (in.getSample (2, i) + in.getSample (5, i));
                expectWithinAbsoluteError (out.getSample (0, i), left, 1.0e-5f);
                expectWithinAbsoluteError (out.getSample (1, i), right, 1.0e-5f);
            }
        }

        beginTest ("Cells are filtered, the tree form round-trips, copies route like the source");
        {
            SparseMatrix m;
            m.setCells ({ { 0, 1, 0.5f }, { 70, 0, 1.0f }, { 1, 0, 0.00001f }, { 1, 1, std::numeric_limits<float>::quiet_NaN() }, { 1, 0, -1.0f } });
            expectEquals ((int) m.getCells().size(), 2);
            expectEquals ((int) m.getCells().front().out, 0, "sorted by output channel");

            SparseMatrix restored;
            restored.fromValueTree (m.toValueTree());
            expect (restored.isEquivalentTo (m));

            juce::ValueTree bad ("MatrixData");
            juce::ValueTree c1 ("Cell"); c1.setProperty ("in", -1, nullptr); c1.setProperty ("out", 0, nullptr); c1.setProperty ("gain", 1.0, nullptr);
            juce::ValueTree c2 ("Cell"); c2.setProperty ("in", 0, nullptr); c2.setProperty ("out", 0, nullptr);
            bad.appendChild (c1, nullptr);
            bad.appendChild (c2, nullptr);
            restored.fromValueTree (bad);
            expect (restored.isEmpty(), "negative channels and missing gains are dropped");

            restored = m;
            restored.fromValueTree (juce::ValueTree ("Other"));
            expect (restored.isEmpty());

            SparseMatrix copy (m);
            juce::AudioBuffer<float> in (2, 8), a (2, 8), b (2, 8);
            in.clear();
            in.setSample (0, 3, 1.0f);
            in.setSample (1, 5, 2.0f);
            m.process (in, a, 8);
            copy.process (in, b, 8);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 8; ++i)
                    expectEquals (a.getSample (ch, i), b.getSample (ch, i));
        }

        beginTest ("Equivalence ignores cell order and gain differences up to 1e-4");
        {
            auto d = SparseMatrix::createConversion (6, 2, 0);
            auto shuffled = d.getCells();
            std::reverse (shuffled.begin(), shuffled.end());
            shuffled.front().gain += 0.00009f;

            SparseMatrix close;
            close.setCells (shuffled);
            expect (close.isEquivalentTo (d));

            shuffled.front().gain += 0.001f;
            close.setCells (shuffled);
            expect (! close.isEquivalentTo (d));
        }
    }
};

class SparseMatrixNaNGuardTests : public SorvelUnitTest
{
public:
    SparseMatrixNaNGuardTests() : SorvelUnitTest ("SparseMatrix NaN Guard", "DSP/Matrix") {}

    void runTest() override
    {
        beginTest ("Non-finite samples become 0 in every output they reach; finite samples are untouched");
        {
            auto m = SparseMatrix::createConversion (2, 6, 0);
            juce::AudioBuffer<float> in (2, 4), out (6, 4);
            in.clear();
            in.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
            in.setSample (0, 1, std::numeric_limits<float>::infinity());
            in.setSample (0, 2, 0.25f);
            in.setSample (1, 3, -0.5f);

            m.process (in, out, 4);

            for (int ch = 0; ch < 6; ++ch)
                for (int i = 0; i < 2; ++i)
                    expectEquals (out.getSample (ch, i), 0.0f);

            expectEquals (out.getSample (0, 2), 0.25f);
            expectEquals (out.getSample (1, 3), -0.5f);
        }

        beginTest ("A cell naming a missing input channel adds nothing; outputs from 64 up stay silent");
        {
            SparseMatrix m;
            m.setCells ({ { 3, 0, 1.0f }, { 0, 1, 1.0f } });
            juce::AudioBuffer<float> in (2, 4), out (66, 4);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4; ++i)
                    in.setSample (ch, i, 1.0f);
            for (int ch = 0; ch < 66; ++ch)
                for (int i = 0; i < 4; ++i)
                    out.setSample (ch, i, 7.0f);

            m.process (in, out, 4);
            expectEquals (out.getSample (0, 0), 0.0f);
            expectEquals (out.getSample (1, 0), 1.0f);
            expectEquals (out.getSample (65, 3), 0.0f);
        }
    }
};

class MatrixConverterThreadSafetyTests : public SorvelUnitTest
{
public:
    MatrixConverterThreadSafetyTests() : SorvelUnitTest ("MatrixConverterThreadSafety", "DSP/Threading") {}

    void runTest() override
    {
        beginTest ("Without a published matrix the output is silent; an empty matrix publishes nothing");
        {
            MatrixConverter converter;
            juce::AudioBuffer<float> in (2, 4), out (2, 4);
            in.clear();
            out.setSample (0, 0, 3.0f);
            converter.process (in, out, 4);
            expectEquals (out.getSample (0, 0), 0.0f);
            expect (! converter.hasMatrix());

            converter.setMatrix (SparseMatrix (2));
            expect (converter.hasMatrix());
            converter.setMatrix (SparseMatrix());
            expect (! converter.hasMatrix());
            expect (converter.getMatrix().isEmpty());
        }

        beginTest ("Stress: matrices replaced while an audio thread processes are always whole");
        {
            // Each published matrix, the first one included, routes input 0 to
            // output 0 with gain g and to output 1 with gain 2g: a torn matrix
            // would break that ratio.
            MatrixConverter converter;
            SparseMatrix first;
            first.setCells ({ { 0, 0, 0.1f }, { 0, 1, 0.2f } });
            converter.setMatrix (first);

            std::atomic<bool> running { true };
            std::atomic<int> torn { 0 }, blocks { 0 };

            std::thread audio ([&]
            {
                juce::AudioBuffer<float> in (1, 16), out (2, 16);
                for (int i = 0; i < 16; ++i)
                    in.setSample (0, i, 1.0f);

                while (running.load())
                {
                    converter.process (in, out, 16);
                    const float a = out.getSample (0, 7), b = out.getSample (1, 7);
                    if (a != 0.0f && std::abs (b - 2.0f * a) > 1.0e-6f)
                        ++torn;
                    ++blocks;
                }
            });

            // Keep publishing until the audio thread has really overlapped the
            // writer, also on a machine with a single free core (bounded in time).
            const auto giveUpAt = juce::Time::getMillisecondCounter() + 10000;

            for (int i = 0; i < 5000 || (blocks.load() < 200 && juce::Time::getMillisecondCounter() < giveUpAt); ++i)
            {
                const float g = 0.1f + 0.0001f * (float) (i % 1000);
                SparseMatrix m;
                m.setCells ({ { 0, 0, g }, { 0, 1, 2.0f * g } });
                converter.setMatrix (m);

                if ((i & 63) == 0)
                    std::this_thread::yield();
            }

            running = false;
            audio.join();
            expectEquals (torn.load(), 0);
            expect (blocks.load() > 0);
        }
    }
};

static SparseMatrixTests sparseMatrixTests;
static SparseMatrixNaNGuardTests sparseMatrixNaNGuardTests;
static MatrixConverterThreadSafetyTests matrixConverterThreadSafetyTests;

} // namespace sorvel::tests
