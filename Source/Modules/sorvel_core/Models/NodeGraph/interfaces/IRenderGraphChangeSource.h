#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

class IRenderGraphChangeSource;

/** Told when the render graph it listens to goes away. */
class IRenderGraphChangeListener
{
public:
    virtual ~IRenderGraphChangeListener() = default;

    /** The source is being destroyed; drop every pointer to it. Thread of the source's destructor. */
    virtual void renderGraphSourceDestroyed (IRenderGraphChangeSource& source) = 0;

    /** Nodes or connections changed. Message thread. */
    virtual void renderGraphTopologyChanged (IRenderGraphChangeSource&) {}

    /** A parameter changed (empty name: some node parameter; "renderSettings": an output's render settings). Message thread. */
    virtual void renderGraphParameterChanged (IRenderGraphChangeSource&, const juce::String&) {}
};

/** A graph that render listeners register with. */
class IRenderGraphChangeSource
{
public:
    virtual ~IRenderGraphChangeSource() = default;

    /** Adds a listener (not owned); duplicates are ignored. */
    virtual void addRenderGraphChangeListener (IRenderGraphChangeListener* listener) = 0;

    /** Removes a listener; harmless for one never added. */
    virtual void removeRenderGraphChangeListener (IRenderGraphChangeListener* listener) = 0;
};

} // namespace sorvel
