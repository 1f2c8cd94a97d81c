#pragma once

#include <juce_core/juce_core.h>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace sorvel
{

/** One breakpoint of a parameter's automation. */
struct AutomationPoint
{
    juce::int64 samplePosition = 0;
    float value = 0.0f;
    float curve = 0.0f;
};

/** Parameter automation, seen from the rendering code. fillBlock runs on
    the audio thread: implementations neither lock nor allocate there. */
class IAutomationSource
{
public:
    using ParameterHandle = std::uint32_t;
    static constexpr ParameterHandle kInvalid = 0;

    virtual ~IAutomationSource() = default;

    /** Writes count values of the parameter, from startSample on, to destination. */
    virtual void fillBlock (float* destination, ParameterHandle parameter, juce::int64 startSample, int count) = 0;
    /** A handle for an id such as "track:plugin:gain", or kInvalid. */
    virtual ParameterHandle resolveParameter (const juce::String& parameterId) = 0;
    virtual std::vector<AutomationPoint> readPoints (ParameterHandle parameter) = 0;
    virtual void writePoints (ParameterHandle parameter, const std::vector<AutomationPoint>& points) = 0;
    virtual bool isAutomatable (ParameterHandle parameter) = 0;
};

/** The automation of a component without any: every value is 0. */
class EmptyAutomationSource final : public IAutomationSource
{
public:
    static EmptyAutomationSource& shared()
    {
        static EmptyAutomationSource instance;
        return instance;
    }

    void fillBlock (float* destination, ParameterHandle, juce::int64, int count) override
    {
        if (destination != nullptr && count > 0)
            std::fill (destination, destination + count, 0.0f);
    }

    ParameterHandle resolveParameter (const juce::String&) override                      { return kInvalid; }
    std::vector<AutomationPoint> readPoints (ParameterHandle) override                    { return {}; }
    void writePoints (ParameterHandle, const std::vector<AutomationPoint>&) override      {}
    bool isAutomatable (ParameterHandle) override                                         { return false; }
};

} // namespace sorvel
