#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <vector>

namespace SorvelNodes
{

class SorvelDistortionNode;

/** The groups a distortion preset is listed under. */
enum class DistortionPresetCategory { Vintage = 0, Modern, Extreme, Subtle, Creative, Bitcrush, Tube, User };

/** One named set of distortion settings, in the node's units. */
struct DistortionPreset
{
    juce::String name, description, author;
    DistortionPresetCategory category = DistortionPresetCategory::User;
    int mode = 0;
    float drive = 1.0f, preGain = 0.0f, postGain = 0.0f, tone = 2000.0f;
    float tubeAsymmetry = 0.0f, tubeHarmonics = 0.0f;
    float bitDepth = 8.0f, sampleRateReduction = 0.3f;
    int oversamplingQuality = 4;
    bool dcBlockingEnabled = true;
    float mix = 1.0f;

    /** A name, and every value inside the node's ranges. */
    bool isValid() const;
};

/**
    The named parameter sets of one distortion node, which creates and owns
    it. Applying a preset goes through the node's setters in a fixed order
    (the mode first: it may move the tone, which the preset then sets), and
    capturing reads the matching getters. All operations take the store's
    lock; message thread.
*/
class DistortionPresetStore
{
public:
    /** Adds or replaces by name; false, and nothing stored, for an invalid preset. */
    bool addPreset (const DistortionPreset& preset);

    /** Applies the named preset to the node; false when there is none. */
    bool loadPreset (SorvelDistortionNode& node, const juce::String& name) const;

    /** The node's current settings as a user preset under the name. */
    static DistortionPreset captureUserPreset (const SorvelDistortionNode& node, const juce::String& name);

    /** Sets every setting of the preset on the node. */
    static void applyPreset (SorvelDistortionNode& node, const DistortionPreset& preset);

    /** The names stored under the category, sorted. */
    std::vector<juce::String> getPresetNamesInCategory (DistortionPresetCategory category) const;

private:
    juce::CriticalSection lock;
    std::map<juce::String, DistortionPreset> presets;
};

} // namespace SorvelNodes
