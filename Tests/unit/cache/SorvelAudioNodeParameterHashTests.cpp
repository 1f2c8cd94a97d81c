#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <cmath>
#include <limits>

namespace sorvel::tests
{
using SorvelNodes::SorvelAudioNode;

class SorvelAudioNodeParameterHashTests : public SorvelUnitTest
{
public:
    SorvelAudioNodeParameterHashTests() : SorvelUnitTest ("AudioNode Parameter Hash Tests", "Cache/Hash") {}

    static juce::ValueTree paramChild (const char* type, const juce::String& id, const juce::var& value)
    {
        juce::ValueTree child (type);
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", value, nullptr);
        return child;
    }

    void runTest() override
    {
        beginTest ("The hash is non-zero, deterministic and independent of the node id");
        {
            TestAudioNode a (1000), b (1001);
            a.setParameterValue ("gainDb", 3.0f);
            b.setParameterValue ("gainDb", 3.0f);

            expect (a.computeParameterHash() != 0);
            expectEquals (a.computeParameterHash(), a.computeParameterHash());
            expectEquals (a.computeParameterHash(), b.computeParameterHash());
        }

        beginTest ("The hash follows every kind of parameter, including a move of 1/10000 of the range");
        {
            struct Case { const char* id; float value; };
            const Case cases[] = {
                { "gainDb", 6.0f },
                { "gainDb", 0.0072f }, // 72 dB range: 1/10000 of it
                { "mode", 2.0f },
                { "enabled", 0.0f },
                { "steps", 5.0f },
            };

            for (auto& c : cases)
            {
                TestAudioNode node (1002);
                const auto before = node.computeParameterHash();
                node.setParameterValue (c.id, c.value);
                expect (node.computeParameterHash() != before, c.id + juce::String (" = ") + juce::String (c.value));
            }
        }

        beginTest ("Bypass moves the hash, and switching it back restores it exactly");
        {
            TestAudioNode node (1003);
            const auto h0 = node.computeParameterHash();

            node.setUserBypass (true);
            expect (node.isBypassed());
            const auto h1 = node.computeParameterHash();
            expect (h1 != h0, "a staged bypass already counts");

            node.setUserBypass (false);
            expectEquals (node.computeParameterHash(), h0);
        }

        beginTest ("The hash uses all 64 bits and folds parameter ids so equal values of different ids differ");
        {
            TestAudioNode node (1004);
            node.setParameterValue ("gainDb", -12.0f);
            expect ((node.computeParameterHash() >> 32) != 0);

            const uint64_t seed = 0x9e3779b97f4a7c15ULL;
            auto fold = [seed] (const char* id)
            {
                return SorvelAudioNode::combineParameterHash (SorvelAudioNode::combineParameterHash (seed, (uint64_t) juce::String (id).hashCode64()), 1234);
            };

            expect (fold ("paramA") != fold ("paramB"));
            expect (fold ("paramA") != seed);
            expectEquals (fold ("paramB"), fold ("paramB"));
        }

        beginTest ("Writes are validated by parameter kind");
        {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            const float inf = std::numeric_limits<float>::infinity();

            struct Case { const char* id; float written; float expected; };
            const Case cases[] = {
                { "gainDb", nan, -60.0f },   // non-finite: range start
                { "gainDb", 1.0e9f, 12.0f }, // clamped
                { "gainDb", -inf, -60.0f },
                { "gainDb", -6.0f, -6.0f },
                { "mode", 2.4f, 2.0f },      // rounded index
                { "mode", -5.0f, 0.0f },
                { "mode", 99.0f, 3.0f },
                { "mode", nan, 0.0f },
                { "enabled", nan, 0.0f },    // non-finite bool: false
                { "enabled", 0.51f, 1.0f },
                { "enabled", 0.5f, 0.0f },
                { "steps", 3.6f, 4.0f },     // int rounding
                { "steps", nan, 1.0f },
                { "steps", 100.0f, 8.0f },
            };

            for (auto& c : cases)
            {
                TestAudioNode node (1005);
                node.setParameterValue (c.id, c.written);
                expectWithinAbsoluteError (node.getParameterValue (c.id), c.expected, 1.0e-4f,
                                           c.id + juce::String (" <- ") + juce::String (c.written));
            }

            TestAudioNode node (1005);
            const auto before = node.computeParameterHash();
            node.setParameterValue ("noSuchParameter", 1.0f);
            expectEquals (node.computeParameterHash(), before, "an unknown id changes nothing");
            expectEquals (node.getParameterValue ("noSuchParameter"), std::numeric_limits<float>::lowest());
        }

        beginTest ("Writing back a value that was read never drifts");
        {
            TestAudioNode node (1006);
            for (float v : { -59.99f, -33.3333f, 0.1f, 11.999f })
            {
                node.setParameterValue ("gainDb", v);
                const float read = node.getParameterValue ("gainDb");
                node.setParameterValue ("gainDb", read);
                expectEquals (node.getParameterValue ("gainDb"), read);
            }
        }

        beginTest ("saveState writes one PARAM child per parameter with plain values and choice names");
        {
            TestAudioNode node (1007, true);
            node.setParameterValue ("gainDb", -6.5f);
            node.setParameterValue ("mode", 2.0f);
            node.setParameterValue ("mix", 0.42f);

            auto parameters = node.saveState().getChildWithName ("PARAMETERS");
            expect (parameters.isValid());
            expectEquals (parameters.getNumChildren(), 6);

            auto find = [&parameters] (const char* id) { return parameters.getChildWithProperty ("id", id); };
            expectWithinAbsoluteError ((float) find ("gainDb").getProperty ("value"), -6.5f, 1.0e-4f);
            expectWithinAbsoluteError ((float) find ("mix").getProperty ("value"), 0.42f, 1.0e-4f);
            expectEquals ((int) find ("mode").getProperty ("value"), 2);
            expectEquals (find ("mode").getProperty ("choiceName").toString(), juce::String ("Hard"));
        }

        beginTest ("copyParametersTo transfers plain values, bypass (staged) and clears the target's inputs");
        {
            TestAudioNode a (1008), b (1009);
            SineSourceNode source (2, 440.0, 48000.0);
            b.setInputNodes ({ &source }, 3);

            a.setParameterValue ("gainDb", 7.5f);
            a.setBypass (true);
            expect (a.copyParametersTo (b));

            expectWithinAbsoluteError (b.getParameterValue ("gainDb"), 7.5f, 1.0e-4f);
            expect (b.isBypassed());
            expect (b.applyPendingBypassChanges(), "the target receives bypass as a staged change");
            expect (b.getDirectInputNodes().empty());
            expectEquals ((int) b.getInputTag(), 0);
            expectEquals (a.computeParameterHash(), b.computeParameterHash());
        }

        beginTest ("Malformed parameter trees are canonicalised before they are applied");
        {
            TestAudioNode node (1010);
            node.setParameterValue ("gainDb", 2.0f);
            node.setParameterValue ("mode", 2.0f);
            node.setParameterValue ("shape", 3.0f);

            juce::ValueTree tree ("PARAMETERS");
            tree.appendChild (paramChild ("PARAM", "gainDb", -999), nullptr);
            tree.appendChild (paramChild ("PARAM", "", 123), nullptr);
            tree.appendChild (paramChild ("PARAM", "ghostParam", 1), nullptr);
            tree.appendChild (paramChild ("NotAParam", "gainDb", 0), nullptr);
            tree.appendChild (paramChild ("PARAM", "gainDb", 999), nullptr);
            tree.appendChild (paramChild ("parameter", "steps", "7"), nullptr);
            tree.appendChild (paramChild ("PARAM", "mode", "not a number"), nullptr);

            juce::ValueTree object ("PARAM");
            object.setProperty ("id", "shape", nullptr);
            object.setProperty ("value", juce::var (new juce::DynamicObject()), nullptr);
            tree.appendChild (object, nullptr);

            expect (node.getParameterAdapter()->loadState (tree));
            expectWithinAbsoluteError (node.getParameterValue ("gainDb"), 12.0f, 1.0e-4f, "last duplicate wins, clamped");
            expectEquals (node.getParameterValue ("steps"), 7.0f, "legacy children are read");
            expectEquals (node.getParameterValue ("mode"), 0.0f, "text that is not a number reads as 0");
            expectEquals (node.getParameterValue ("shape"), 3.0f, "an object value keeps the current value");

            auto saved = node.saveState().getChildWithName ("PARAMETERS");
            expectEquals (saved.getNumChildren(), node.getParameterAdapter()->getParameterIds().size());

            node.setParameterValue ("gainDb", 4.0f);
            expect (node.getParameterAdapter()->loadState (juce::ValueTree ("Parameters")));
            expect (node.getParameterAdapter()->loadState (juce::ValueTree()));
            expectEquals (node.getParameterValue ("gainDb"), 4.0f, "empty and invalid trees keep live values");
        }

        beginTest ("Choices are restored by name, by index, or from a normalised position");
        {
            struct Case { const char* id; juce::var value; const char* choiceName; int choiceIndex; float expected; };
            const Case cases[] = {
                { "mode", 0, "Medium", -1, 1.0f },     // the name wins over the value
                { "mode", 0, "Unknown", 3, 3.0f },     // unknown name: the index
                { "shape", 0.5, nullptr, -1, 2.0f },   // 5 choices, 0.5 is a position
                { "shape", 1.0, nullptr, -1, 1.0f },   // a whole number is an index
                { "mode", 2.6, nullptr, -1, 3.0f },
            };

            for (auto& c : cases)
            {
                TestAudioNode node (1011);
                juce::ValueTree tree ("Parameters");
                auto child = paramChild ("PARAM", c.id, c.value);
                if (c.choiceName != nullptr) child.setProperty ("choiceName", c.choiceName, nullptr);
                if (c.choiceIndex >= 0) child.setProperty ("choiceIndex", c.choiceIndex, nullptr);
                tree.appendChild (child, nullptr);

                expect (node.getParameterAdapter()->loadState (tree));
                expectEquals (node.getParameterValue (c.id), c.expected, juce::String (c.id) + " " + c.value.toString());
            }
        }

        beginTest ("A state load notifies the owner once, with an empty id, and only when something changed");
        {
            TestAudioNode node (1012);
            juce::StringArray ids;
            node.getParameterAdapter()->setParameterChangedCallback ([&ids] (const juce::String& id, float) { ids.add (id); });

            auto state = node.getParameterAdapter()->saveState();
            expect (node.getParameterAdapter()->loadState (state));
            expectEquals (ids.size(), 0);

            state.getChildWithProperty ("id", "gainDb").setProperty ("value", -3.0, nullptr);
            state.getChildWithProperty ("id", "steps").setProperty ("value", 6, nullptr);
            expect (node.getParameterAdapter()->loadState (state));
            expect (ids == juce::StringArray { "" });

            node.setParameterValue ("gainDb", 1.0f);
            expect (ids == juce::StringArray { "", "gainDb" });
            node.getParameterAdapter()->setParameterChangedCallback (nullptr);
        }

        beginTest ("A state that cannot reach the message thread is reported as a failure");
        {
            TestAudioNode node (1013);
            node.setParameterValue ("gainDb", 1.0f);

            auto saved = node.saveState();
            saved.getChildWithName ("PARAMETERS").getChildWithProperty ("id", "gainDb").setProperty ("value", -9.0, nullptr);

            if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            {
                markSkipped ("A state that cannot reach the message thread is reported as a failure",
                             "needs a framework message manager");
            }
            else
            {
                // A worker thread that has been asked to exit gives up on the
                // message-manager lock at once: the message thread is unreachable.
                struct Loader : juce::Thread
                {
                    Loader (TestAudioNode& n, juce::ValueTree s) : juce::Thread ("state loader"), node (n), state (s) {}
                    void run() override
                    {
                        signalThreadShouldExit();
                        result = node.loadState (state) ? 1 : 0;
                    }
                    TestAudioNode& node;
                    juce::ValueTree state;
                    std::atomic<int> result { -1 };
                };

                Loader loader (node, saved);
                loader.startThread();
                expect (loader.waitForThreadToExit (-1));

                expectEquals (loader.result.load(), 0, "loadState must not report success");
                expectEquals (node.getParameterValue ("gainDb"), 1.0f, "the previous values stay");
            }
        }
    }
};

static SorvelAudioNodeParameterHashTests sorvelAudioNodeParameterHashTests;

} // namespace sorvel::tests
