#include "NodeFactories.h"

namespace sorvel
{

StubNodeFactory& StubNodeFactory::instance()
{
    static StubNodeFactory factory;
    return factory;
}

bool StubNodeFactory::isVisualNodeType (const juce::String& type) const
{
    static const juce::StringArray visualTypes { "StickyNote", "Emoji", "ImageDisplay", "TransportClock", "DrawingCanvas",
                                                 "Shape", "Gif", "GifPlayer", "Label", "Quote", "Arrow", "CommentBox",
                                                 "Checklist", "GroupBox" };
    return visualTypes.contains (type, false);
}

NullEngineNodeFactory& NullEngineNodeFactory::instance()
{
    static NullEngineNodeFactory factory;
    return factory;
}

} // namespace sorvel
