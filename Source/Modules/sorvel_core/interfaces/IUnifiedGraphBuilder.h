#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace sorvel
{

class IUnifiedGraphBuildSource;
class GraphBuildResult;

/**
    The builder that turns a snapshot of the node graph into one engine
    playback graph. The graph owns one; the render pipeline builds through
    build() and drives insert mode through the other operations.
*/
class IUnifiedGraphBuilder
{
public:
    virtual ~IUnifiedGraphBuilder() = default;

    /** Builds from a build source and publishes the generation; code 0 with a root, or a failure code and message. */
    virtual std::unique_ptr<GraphBuildResult> build (IUnifiedGraphBuildSource& source) = 0;

    /** Insert mode plays a caller-supplied buffer instead of the live input; any thread. */
    virtual bool isInsertMode() const = 0;

    /** Takes effect at the next build. */
    virtual void setInsertMode (bool on) = 0;

    /** The buffer last given to setInsertModeBuffer (null before); any thread. */
    virtual const juce::AudioBuffer<float>* getInsertModeBuffer() const = 0;

    /** Hands the next block to the insert-mode source of the last build (nothing with insert mode off). */
    virtual void setInsertModeBuffer (const juce::AudioBuffer<float>* buffer, int numSamples, double sampleRate) = 0;
};

} // namespace sorvel
