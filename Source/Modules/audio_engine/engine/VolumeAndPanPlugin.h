#pragma once

#include "audio_engine/engine/Plugin.h"

#include <memory>

namespace audioengine
{

/** How pan splits a signal between left and right. */
enum class PanLaw
{
    linear = 0,        ///< centre is unity on both sides; the far side fades linearly
    equalPower3dB = 1  ///< -3 dB at the centre, constant power
};

/**
    Gain and stereo pan (type "volume"). The volume parameter's value is the
    linear gain (1.0 = 0 dB). Gain changes ramp over one block.
*/
class VolumeAndPanPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<VolumeAndPanPlugin>;

    static const char* const xmlTypeName;

    explicit VolumeAndPanPlugin (const PluginCreationInfo&);
    ~VolumeAndPanPlugin() override;

    /** The linear gain as a parameter: read on any thread, set on the message thread. */
    class Parameter
    {
    public:
        explicit Parameter (VolumeAndPanPlugin& ownerPlugin) : owner (ownerPlugin) {}

        float getCurrentValue() const noexcept { return value.load (std::memory_order_acquire); }

        /** Sets the linear gain (clamped to 0..16); the state follows, listeners only when asked. */
        void setParameter (float newValue, juce::NotificationType);

    private:
        friend class VolumeAndPanPlugin;
        VolumeAndPanPlugin& owner;
        std::atomic<float> value { 1.0f };
    };

    const std::unique_ptr<Parameter> volParam;

    void setVolumeDb (float dB);
    float getVolumeDb() const;

    /** -1 (left) to 1 (right). */
    void setPan (float pan);
    float getPan() const noexcept { return pan.load (std::memory_order_acquire); }

    void setPanLaw (PanLaw);
    PanLaw getPanLaw() const noexcept { return panLaw.load (std::memory_order_acquire); }

    juce::String getPluginType() override { return xmlTypeName; }
    juce::String getName() override       { return "Volume & Pan"; }
    void initialise (const PluginInitialisationInfo&) override;
    void applyToBuffer (const PluginRenderContext&) override;
    void restorePluginStateFromValueTree (const juce::ValueTree&) override;

private:
    std::atomic<float> pan { 0.0f };
    std::atomic<PanLaw> panLaw { PanLaw::linear };
    float lastLeftGain = 1.0f, lastRightGain = 1.0f;

    void getChannelGains (float& left, float& right) const noexcept;
};

} // namespace audioengine
