#include "PlayHeadStub.h"

namespace SorvelNodes
{

PlayHeadStub& PlayHeadStub::get()
{
    static PlayHeadStub instance;
    return instance;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> PlayHeadStub::getPosition() const
{
    PositionInfo info;
    info.setTimeInSamples (0);
    info.setTimeInSeconds (0.0);
    info.setBpm (120.0);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setIsPlaying (false);
    info.setIsRecording (false);
    info.setIsLooping (false);
    return info;
}

} // namespace SorvelNodes
