#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace SorvelNodes
{

/** The play head every hosted plug-in gets: a stopped transport at 0, 120
    BPM, 4/4, so a plug-in that asks for the host position always finds one. */
class PlayHeadStub final : public juce::AudioPlayHead
{
public:
    /** The process-wide instance. */
    static PlayHeadStub& get();

    juce::Optional<PositionInfo> getPosition() const override;
};

} // namespace SorvelNodes
