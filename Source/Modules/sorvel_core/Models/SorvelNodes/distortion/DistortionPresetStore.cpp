#include "DistortionPresetStore.h"

#include "SorvelDistortionNode.h"

namespace SorvelNodes
{

namespace
{
    bool distortionPresetInRange (float value, float lo, float hi) noexcept
    {
        return value >= lo && value <= hi; // false for NaN as well
    }
}

bool DistortionPreset::isValid() const
{
    using P = SorvelDistortionParameters;
    return name.isNotEmpty()
        && mode >= P::softClip && mode <= P::sine
        && distortionPresetInRange (drive, P::minDrive, P::maxDrive)
        && distortionPresetInRange (preGain, P::minGainDb, P::maxGainDb)
        && distortionPresetInRange (postGain, P::minGainDb, P::maxGainDb)
        && distortionPresetInRange (tone, P::minTone, P::maxTone)
        && distortionPresetInRange (tubeAsymmetry, 0.0f, 1.0f)
        && distortionPresetInRange (tubeHarmonics, 0.0f, 1.0f)
        && distortionPresetInRange (bitDepth, P::minBits, P::maxBits)
        && distortionPresetInRange (sampleRateReduction, 0.0f, 1.0f)
        && oversamplingQuality >= 0 && oversamplingQuality <= 4
        && distortionPresetInRange (mix, 0.0f, 1.0f);
}

bool DistortionPresetStore::addPreset (const DistortionPreset& preset)
{
    if (! preset.isValid())
        return false;

    const juce::ScopedLock sl (lock);
    presets[preset.name] = preset;
    return true;
}

bool DistortionPresetStore::loadPreset (SorvelDistortionNode& node, const juce::String& name) const
{
    DistortionPreset preset;
    {
        const juce::ScopedLock sl (lock);
        const auto it = presets.find (name);
        if (it == presets.end())
            return false;
        preset = it->second;
    }

    applyPreset (node, preset);
    return true;
}

void DistortionPresetStore::applyPreset (SorvelDistortionNode& node, const DistortionPreset& p)
{
    node.setMode (p.mode);
    node.setDrive (p.drive);
    node.setPreGain (p.preGain);
    node.setPostGain (p.postGain);
    node.setTone (p.tone);
    node.setTubeAsymmetry (p.tubeAsymmetry);
    node.setTubeHarmonics (p.tubeHarmonics);
    node.setBitDepth (p.bitDepth);
    node.setSampleRateReduction (p.sampleRateReduction);
    node.setOversamplingQuality (p.oversamplingQuality);
    node.setDCBlockingEnabled (p.dcBlockingEnabled);
    node.setParameterValue (SorvelDistortionParameters::mixId, p.mix);
}

DistortionPreset DistortionPresetStore::captureUserPreset (const SorvelDistortionNode& node, const juce::String& name)
{
    DistortionPreset p;
    p.name = name;
    p.category = DistortionPresetCategory::User;
    p.mode = node.getMode();
    p.drive = node.getDrive();
    p.preGain = node.getPreGain();
    p.postGain = node.getPostGain();
    p.tone = node.getTone();
    p.tubeAsymmetry = node.getTubeAsymmetry();
    p.tubeHarmonics = node.getTubeHarmonics();
    p.bitDepth = node.getBitDepth();
    p.sampleRateReduction = node.getSampleRateReduction();
    p.oversamplingQuality = node.getOversamplingQuality();
    p.dcBlockingEnabled = node.isDCBlockingEnabled();
    p.mix = node.getParameterValue (SorvelDistortionParameters::mixId);
    return p;
}

std::vector<juce::String> DistortionPresetStore::getPresetNamesInCategory (DistortionPresetCategory category) const
{
    std::vector<juce::String> names;
    const juce::ScopedLock sl (lock);
    for (const auto& [name, preset] : presets) // the map keeps names sorted
        if (preset.category == category)
            names.push_back (name);
    return names;
}

} // namespace SorvelNodes
