#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <limits>

namespace sorvel::tests
{
using SorvelNodes::SorvelNode;
using NodeType = SorvelNode::NodeType;

class SorvelNodeIdentityTests : public SorvelUnitTest
{
public:
    SorvelNodeIdentityTests() : SorvelUnitTest ("SorvelNode Identity", "Nodes/Base") {}

    void runTest() override
    {
        beginTest ("Id, kind and type string come from the constructor");
        {
            struct Case { int32_t id; NodeType type; const char* typeString; };
            const Case cases[] = {
                { 0x1234, NodeType::Audio, "Audio" },
                { 0x1002, NodeType::Visual, "Visual" },
                { 0x1003, static_cast<NodeType> (5), "Unknown" },
            };

            for (auto& c : cases)
            {
                TestableNode node (c.id, c.type);
                expectEquals (node.getNodeId(), c.id);
                expect (node.getNodeType() == c.type);
                expectEquals (node.getTypeString(), juce::String (c.typeString));
            }
        }

        beginTest ("Creation serials grow with every node constructed");
        {
            TestableNode first (0x1004), second (0x1005);
            expect (first.getCreationSerial() >= 1);
            expectEquals (second.getCreationSerial(), first.getCreationSerial() + 1);
        }

        beginTest ("setDisplayName stores the name and notifies only on a change");
        {
            TestableNode node (0x1006, NodeType::Audio, "Original");
            TestListener listener;
            ScopedNodeListener attach (node, listener);

            node.setDisplayName ("Original");
            expectEquals (listener.displayNameChangedCount, 0);

            node.setDisplayName ("Updated");
            node.setDisplayName ("Updated");
            expectEquals (node.getDisplayName(), juce::String ("Updated"));
            expectEquals (listener.displayNameChangedCount, 1);

            node.setDisplayName ({});
            expectEquals (node.getDisplayName(), juce::String());
            expectEquals (listener.displayNameChangedCount, 2, "an empty name is allowed");
        }
    }
};

class SorvelNodePositionSizeTests : public SorvelUnitTest
{
public:
    SorvelNodePositionSizeTests() : SorvelUnitTest ("SorvelNode Position and Size", "Nodes/Base") {}

    void runTest() override
    {
        beginTest ("A new node sits at (0, 0) with size (120, 80)");
        {
            TestableNode node (0x2001);
            expect (node.getBounds() == juce::Rectangle<double> (0, 0, 120, 80));
        }

        beginTest ("Geometry is stored exactly, without clamping");
        {
            const double values[] = { 100.5, -100.0, 0.0, 1e10, -1e-300 };

            for (auto v : values)
            {
                TestableNode node (0x2002);
                node.setPosition ({ v, v * 2 });
                node.setSize ({ v * 3, v });
                expect (node.getPosition() == juce::Point<double> (v, v * 2));
                expect (node.getSize() == juce::Point<double> (v * 3, v));
            }
        }

        beginTest ("Setters notify only when a coordinate changes; NaN always notifies");
        {
            TestableNode node (0x2003);
            node.setPosition ({ 100, 100 });
            node.setSize ({ 200, 150 });

            TestListener listener;
            ScopedNodeListener attach (node, listener);

            node.setPosition ({ 100, 100 });
            node.setSize ({ 200, 150 });
            expectEquals (listener.total(), 0);

            const auto nan = std::numeric_limits<double>::quiet_NaN();
            node.setPosition ({ nan, 100 });
            node.setPosition ({ nan, 100 });
            expectEquals (listener.positionChangedCount, 2);
        }

        beginTest ("setBounds notifies position and size separately, position first");
        {
            TestableNode node (0x2004);
            node.setBounds ({ 100, 100, 200, 150 });

            TestListener listener;
            ScopedNodeListener attach (node, listener);

            node.setBounds ({ 50, 50, 200, 150 });
            expectEquals (listener.positionChangedCount, 1);
            expectEquals (listener.sizeChangedCount, 0);

            node.setBounds ({ 1, 2, 3, 4 });
            expectEquals (listener.calls.joinIntoString (","), juce::String ("position,position,size"));
            expect (node.getBounds() == juce::Rectangle<double> (1, 2, 3, 4));
        }

        beginTest ("Quiet setters store without notifying");
        {
            TestableNode node (0x2005);
            TestListener listener;
            ScopedNodeListener attach (node, listener);

            node.setPositionQuietly ({ 7, 8 });
            node.setSizeQuietly ({ 9, 10 });
            expectEquals (listener.total(), 0);
            expect (node.getBounds() == juce::Rectangle<double> (7, 8, 9, 10));
        }

        beginTest ("getDefaultSize rounds the size to the nearest integer, ties to even");
        {
            struct Case { double w, h; int ew, eh; };
            const Case cases[] = { { 120, 80, 120, 80 }, { 10.5, 11.5, 10, 12 }, { 99.6, -3.4, 100, -3 } };

            for (auto& c : cases)
            {
                TestableNode node (0x2006);
                node.setSize ({ c.w, c.h });
                expect (node.getDefaultSize() == juce::Point<int> (c.ew, c.eh));
            }
        }
    }
};

class SorvelNodeInteractionStateTests : public SorvelUnitTest
{
public:
    SorvelNodeInteractionStateTests() : SorvelUnitTest ("SorvelNode Interaction State", "Nodes/Base") {}

    void runTest() override
    {
        beginTest ("A new node is unselected, at z-order 0 and not dragged");
        {
            TestableNode node (0x3001);
            expect (! node.isSelected());
            expectEquals (node.getZOrder(), 0);
            expect (! node.isDragging());
        }

        beginTest ("Selection and z-order notify once per actual change");
        {
            TestableNode node (0x3002);
            TestListener listener;
            ScopedNodeListener attach (node, listener);

            node.setSelected (true);
            node.setSelected (true);
            node.setSelected (false);
            expectEquals (listener.selectionChangedCount, 2);
            expect (! node.isSelected());

            node.setZOrder (10);
            node.setZOrder (10);
            node.setZOrder (-5);
            expectEquals (listener.zOrderChangedCount, 2);
            expectEquals (node.getZOrder(), -5, "negative z-orders are kept");
        }

        beginTest ("Dragging changes nothing else and notifies nobody");
        {
            TestableNode node (0x3003);
            TestListener listener;
            ScopedNodeListener attach (node, listener);

            node.setDragging (true);
            expect (node.isDragging());
            node.setDragging (false);
            expect (! node.isDragging());
            expectEquals (listener.total(), 0);
        }
    }
};

static SorvelNodeIdentityTests sorvelNodeIdentityTests;
static SorvelNodePositionSizeTests sorvelNodePositionSizeTests;
static SorvelNodeInteractionStateTests sorvelNodeInteractionStateTests;

} // namespace sorvel::tests
