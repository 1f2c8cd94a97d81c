#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

namespace sorvel::tests
{
using SorvelNodes::SorvelNode;
using NodeType = SorvelNode::NodeType;

class SorvelNodeStatePersistenceBaseTests : public SorvelUnitTest
{
public:
    SorvelNodeStatePersistenceBaseTests() : SorvelUnitTest ("SorvelNode State Persistence", "Nodes/Base") {}

    static juce::ValueTree tree (std::initializer_list<std::pair<const char*, juce::var>> properties, const char* type = "SorvelNode")
    {
        juce::ValueTree t (type);
        for (auto& [name, value] : properties)
            t.setProperty (name, value, nullptr);
        return t;
    }

    void runTest() override
    {
        beginTest ("saveState writes identity, geometry with its legacy aliases, selection and z-order");
        {
            TestableNode node (0x4002, NodeType::Visual, "FullTest");
            node.setBounds ({ 50, 75, 200, 100 });
            node.setSelected (true);
            node.setZOrder (3);

            auto state = node.saveState();
            expect (state.hasType ("SorvelNode"));

            struct Expected { const char* name; juce::var value; };
            const Expected expected[] = {
                { "nodeId", 0x4002 }, { "nodeType", 1 }, { "displayName", "FullTest" },
                { "positionX", 50.0 }, { "positionY", 75.0 }, { "sizeX", 200.0 }, { "sizeY", 100.0 },
                { "selected", true }, { "zOrder", 3 },
                { "x", 50.0 }, { "y", 75.0 }, { "width", 200.0 }, { "height", 100.0 },
            };

            for (auto& e : expected)
                expect (state.getProperty (e.name) == e.value, e.name);

            expect (state.getProperty ("customData").toString().startsWith ("__sorvel_custom_json__:"));
        }

        beginTest ("loadState restores everything saved into a node with another name");
        {
            TestableNode source (0x4003, NodeType::Audio, "Original");
            source.setBounds ({ 123, 456, 789, 321 });
            source.setSelected (true);
            source.setZOrder (7);
            source.setCustomData ("k", "v");

            TestableNode target (0x4003);
            expect (target.loadState (source.saveState()));
            expectEquals (target.getDisplayName(), juce::String ("Original"));
            expect (target.getBounds() == juce::Rectangle<double> (123, 456, 789, 321));
            expect (target.isSelected());
            expectEquals (target.getZOrder(), 7);
            expectEquals (target.getCustomData ("k").toString(), juce::String ("v"));
        }

        beginTest ("Canonical names win over legacy ones; legacy names fill in when canonical ones are missing");
        {
            struct Case { juce::ValueTree state; const char* name; double x, width; };
            const Case cases[] = {
                { tree ({ { "displayName", "Canonical" }, { "name", "Legacy" }, { "positionX", 100.0 }, { "x", 50.0 } }), "Canonical", 100.0, 120.0 },
                { tree ({ { "name", "LegacyOnly" }, { "x", 75.0 }, { "width", 333.0 } }), "LegacyOnly", 75.0, 333.0 },
                { tree ({}), "TestNode", 0.0, 120.0 },
            };

            for (auto& c : cases)
            {
                TestableNode node (0x4010);
                expect (node.loadState (c.state));
                expectEquals (node.getDisplayName(), juce::String (c.name));
                expectEquals (node.getPosition().x, c.x);
                expectEquals (node.getSize().x, c.width);
            }
        }

        beginTest ("A missing z-order is kept, a negative one restored; a missing selection deselects");
        {
            TestableNode node (0x4011);
            node.setZOrder (99);
            node.setSelected (true);
            expect (node.loadState (tree ({})));
            expectEquals (node.getZOrder(), 99);
            expect (! node.isSelected());

            expect (node.loadState (tree ({ { "zOrder", -10 } })));
            expectEquals (node.getZOrder(), -10);
        }

        beginTest ("A tree of another type, or an invalid tree, is refused and changes nothing");
        {
            TestableNode node (0x4004, NodeType::Audio, "Keep");
            TestListener listener;
            ScopedNodeListener attach (node, listener);

            expect (! node.loadState (tree ({ { "displayName", "Other" } }, "WrongType")));
            expect (! node.loadState (tree ({ { "displayName", "Other" } }, "Node")));
            expect (! node.loadState (juce::ValueTree()));
            expectEquals (node.getDisplayName(), juce::String ("Keep"));
            expectEquals (listener.total(), 0);
        }

        beginTest ("A state from another node is applied without changing the node's identity");
        {
            TestableNode node (0x4006);
            expect (node.loadState (tree ({ { "nodeId", 0x9999 }, { "nodeType", 1 } })));
            expectEquals (node.getNodeId(), 0x4006);
            expect (node.getNodeType() == NodeType::Audio);
        }

        beginTest ("loadState notifies each of the six callbacks once, in a fixed order");
        {
            TestableNode node (0x4009, NodeType::Audio, "Initial");
            TestListener listener;
            ScopedNodeListener attach (node, listener);

            expect (node.loadState (tree ({ { "displayName", "Updated" }, { "positionX", 50.0 }, { "selected", true }, { "zOrder", 3 } })));
            expectEquals (listener.calls.joinIntoString (","),
                          juce::String ("displayName,position,size,selection,zOrder,customData"));
        }
    }
};

static SorvelNodeStatePersistenceBaseTests sorvelNodeStatePersistenceBaseTests;

} // namespace sorvel::tests
