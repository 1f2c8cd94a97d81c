#include "SorvelNode.h"

#include <sorvel_core/utils/JsonWriter.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/ValueTreeJsonCodec.h>

#include <cmath>

namespace SorvelNodes
{
namespace
{
std::atomic<int64_t> nextCreationSerial { 1 };

const juce::Identifier typeMarker ("$$type$$");

namespace ids
{
    const juce::Identifier sorvelNode ("SorvelNode");
    const juce::Identifier nodeId ("nodeId");
    const juce::Identifier nodeType ("nodeType");
    const juce::Identifier displayName ("displayName");
    const juce::Identifier name ("name");
    const juce::Identifier positionX ("positionX");
    const juce::Identifier positionY ("positionY");
    const juce::Identifier sizeX ("sizeX");
    const juce::Identifier sizeY ("sizeY");
    const juce::Identifier selected ("selected");
    const juce::Identifier zOrder ("zOrder");
    const juce::Identifier x ("x");
    const juce::Identifier y ("y");
    const juce::Identifier width ("width");
    const juce::Identifier height ("height");
    const juce::Identifier customData ("customData");
}

void stripTypeMarker (const juce::var& value)
{
    if (auto* object = value.getDynamicObject())
        object->removeProperty (typeMarker);
}

/** The canonical property when present, else the legacy one, else nothing. */
const juce::var* findEither (const juce::ValueTree& tree, const juce::Identifier& canonical, const juce::Identifier& legacy)
{
    if (auto* v = tree.getPropertyPointer (canonical))
        return v;

    return tree.getPropertyPointer (legacy);
}
} // namespace

SorvelNode::SorvelNode (int32_t id, NodeType type, const juce::String& name)
    : nodeId (id),
      nodeType (type),
      creationSerial (nextCreationSerial.fetch_add (1)),
      displayName (name),
      customData (new juce::DynamicObject())
{
}

SorvelNode::~SorvelNode() = default;

juce::String SorvelNode::getTypeString() const
{
    switch (nodeType)
    {
        case NodeType::Audio:  return "Audio";
        case NodeType::Visual: return "Visual";
        default:               return "Unknown";
    }
}

juce::Point<int> SorvelNode::getDefaultSize() const
{
    const juce::ScopedLock sl (propertyLock);
    // std::nearbyint rounds halfway cases to even in the default rounding mode.
    return { (int) std::nearbyint (sizeX), (int) std::nearbyint (sizeY) };
}

//==============================================================================
juce::String SorvelNode::getDisplayName() const
{
    const juce::ScopedLock sl (propertyLock);
    return displayName;
}

void SorvelNode::setDisplayName (const juce::String& newName)
{
    {
        const juce::ScopedLock sl (propertyLock);

        if (displayName == newName)
            return;

        displayName = newName;
    }

    notifyListeners ([this] (Listener& l) { l.nodeDisplayNameChanged (this); });
}

//==============================================================================
juce::Point<double> SorvelNode::getPosition() const
{
    const juce::ScopedLock sl (propertyLock);
    return { positionX, positionY };
}

juce::Point<double> SorvelNode::getSize() const
{
    const juce::ScopedLock sl (propertyLock);
    return { sizeX, sizeY };
}

juce::Rectangle<double> SorvelNode::getBounds() const
{
    const juce::ScopedLock sl (propertyLock);
    return { positionX, positionY, sizeX, sizeY };
}

void SorvelNode::setPosition (juce::Point<double> p)
{
    {
        const juce::ScopedLock sl (propertyLock);

        if (p.x == positionX && p.y == positionY)
            return;

        positionX = p.x;
        positionY = p.y;
    }

    notifyListeners ([this] (Listener& l) { l.nodePositionChanged (this); });
}

void SorvelNode::setSize (juce::Point<double> s)
{
    {
        const juce::ScopedLock sl (propertyLock);

        if (s.x == sizeX && s.y == sizeY)
            return;

        sizeX = s.x;
        sizeY = s.y;
    }

    notifyListeners ([this] (Listener& l) { l.nodeSizeChanged (this); });
}

void SorvelNode::setBounds (juce::Rectangle<double> b)
{
    bool positionChanged = false, sizeChanged = false;

    {
        const juce::ScopedLock sl (propertyLock);

        if (! (b.getX() == positionX && b.getY() == positionY))
        {
            positionX = b.getX();
            positionY = b.getY();
            positionChanged = true;
        }

        if (! (b.getWidth() == sizeX && b.getHeight() == sizeY))
        {
            sizeX = b.getWidth();
            sizeY = b.getHeight();
            sizeChanged = true;
        }
    }

    if (positionChanged)
        notifyListeners ([this] (Listener& l) { l.nodePositionChanged (this); });

    if (sizeChanged)
        notifyListeners ([this] (Listener& l) { l.nodeSizeChanged (this); });
}

void SorvelNode::setPositionQuietly (juce::Point<double> p)
{
    const juce::ScopedLock sl (propertyLock);
    positionX = p.x;
    positionY = p.y;
}

void SorvelNode::setSizeQuietly (juce::Point<double> s)
{
    const juce::ScopedLock sl (propertyLock);
    sizeX = s.x;
    sizeY = s.y;
}

//==============================================================================
void SorvelNode::setSelected (bool shouldBeSelected)
{
    if (selected.exchange (shouldBeSelected) != shouldBeSelected)
        notifyListeners ([this] (Listener& l) { l.nodeSelectionChanged (this); });
}

void SorvelNode::setZOrder (int32_t newZOrder)
{
    if (zOrder.exchange (newZOrder) != newZOrder)
        notifyListeners ([this] (Listener& l) { l.nodeZOrderChanged (this); });
}

//==============================================================================
juce::var SorvelNode::getCustomData (const juce::String& key) const
{
    const juce::ScopedLock sl (propertyLock);

    if (auto* object = customData.getDynamicObject())
        return object->getProperty (key);

    return {};
}

juce::var SorvelNode::getCustomData() const
{
    const juce::ScopedLock sl (propertyLock);
    return customData;
}

void SorvelNode::setCustomData (const juce::var& value)
{
    {
        const juce::ScopedLock sl (propertyLock);
        customData = value;
    }

    notifyListeners ([this] (Listener& l) { l.nodeCustomDataChanged (this); });
}

void SorvelNode::setCustomData (const juce::String& key, const juce::var& value)
{
    juce::DynamicObject::Ptr object;

    {
        const juce::ScopedLock sl (propertyLock);

        if (customData.isObject())
        {
            object = customData.getDynamicObject();

            if (object == nullptr)
                return; // an object of a class of its own: not ours to edit

            if (object->getProperty (key) == value)
                return;
        }
        else
        {
            object = new juce::DynamicObject();
        }

        object->setProperty (key, value);
    }

    setCustomData (juce::var (object.get()));
}

juce::DynamicObject::Ptr SorvelNode::getCustomDataCopy() const
{
    const juce::ScopedLock sl (propertyLock);

    if (auto* object = customData.getDynamicObject())
        if (auto copy = object->clone())
            return copy;

    return new juce::DynamicObject();
}

juce::var SorvelNode::serializeCustomDataForStorage (const juce::var& value)
{
    if (! (value.isObject() || value.isArray()))
        return value;

    juce::var copy (value);
    stripTypeMarker (copy);

    auto json = sorvel::json::toString (copy);
    return juce::String (sorvel::codecmarkers::customJson) + (json.isEmpty() ? juce::String ("{}") : json);
}

juce::var SorvelNode::deserializeCustomDataFromStorage (const juce::var& value)
{
    if (value.isString() && value.toString().startsWith (sorvel::codecmarkers::customJson))
    {
        juce::var parsed;
        const auto text = value.toString().substring ((int) std::strlen (sorvel::codecmarkers::customJson));

        // Saved states come from files: the parse refuses nesting or sizes
        // that would exhaust the stack, and the text is then kept untouched.
        if (const auto parse = sorvel::parseJsonWithLimits (text, parsed); parse.failed())
        {
            sorvel::logLine (sorvel::LogLevelWarn, "SorvelNode",
                             "Custom data kept as stored text: " + parse.getErrorMessage());
            return value;
        }

        stripTypeMarker (parsed);
        return parsed;
    }

    if (value.isObject())
    {
        stripTypeMarker (value);
        return value;
    }

    return value;
}

//==============================================================================
juce::ValueTree SorvelNode::saveState() const
{
    juce::ValueTree tree (ids::sorvelNode);

    const juce::ScopedLock sl (propertyLock);

    tree.setProperty (ids::nodeId, (int) nodeId, nullptr);
    tree.setProperty (ids::nodeType, (int) nodeType, nullptr);
    tree.setProperty (ids::displayName, displayName, nullptr);
    tree.setProperty (ids::positionX, positionX, nullptr);
    tree.setProperty (ids::positionY, positionY, nullptr);
    tree.setProperty (ids::sizeX, sizeX, nullptr);
    tree.setProperty (ids::sizeY, sizeY, nullptr);
    tree.setProperty (ids::selected, selected.load(), nullptr);
    tree.setProperty (ids::zOrder, (int) zOrder.load(), nullptr);
    tree.setProperty (ids::x, positionX, nullptr);
    tree.setProperty (ids::y, positionY, nullptr);
    tree.setProperty (ids::width, sizeX, nullptr);
    tree.setProperty (ids::height, sizeY, nullptr);
    tree.setProperty (ids::customData, serializeCustomDataForStorage (customData), nullptr);

    return tree;
}

bool SorvelNode::loadState (const juce::ValueTree& state)
{
    if (! state.hasType (ids::sorvelNode))
        return false;

    {
        const juce::ScopedLock sl (propertyLock);

        if (auto* v = findEither (state, ids::displayName, ids::name))
            displayName = v->toString();

        if (auto* v = findEither (state, ids::positionX, ids::x)) positionX = (double) *v;
        if (auto* v = findEither (state, ids::positionY, ids::y)) positionY = (double) *v;
        if (auto* v = findEither (state, ids::sizeX, ids::width)) sizeX = (double) *v;
        if (auto* v = findEither (state, ids::sizeY, ids::height)) sizeY = (double) *v;

        if (auto* v = state.getPropertyPointer (ids::customData))
            customData = deserializeCustomDataFromStorage (*v);
    }

    selected.store ((bool) state.getProperty (ids::selected, false));

    if (auto* v = state.getPropertyPointer (ids::zOrder))
        zOrder.store ((int) *v);

    notifyListeners ([this] (Listener& l) { l.nodeDisplayNameChanged (this); });
    notifyListeners ([this] (Listener& l) { l.nodePositionChanged (this); });
    notifyListeners ([this] (Listener& l) { l.nodeSizeChanged (this); });
    notifyListeners ([this] (Listener& l) { l.nodeSelectionChanged (this); });
    notifyListeners ([this] (Listener& l) { l.nodeZOrderChanged (this); });
    notifyListeners ([this] (Listener& l) { l.nodeCustomDataChanged (this); });

    return true;
}

//==============================================================================
void SorvelNode::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere (listener);
}

void SorvelNode::removeListener (Listener* listener)
{
    listeners.removeFirstMatchingValue (listener);
}

} // namespace SorvelNodes
