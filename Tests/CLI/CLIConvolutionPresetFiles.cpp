#include "CLIConvolutionPresetFiles.h"
#include "CLISingleEffectPresetFiles.h"

#include <sorvel_core/Models/SorvelNodes/convolution/SorvelConvolutionReverbNode.h>

namespace CLITestHelpers
{

juce::File createConvolutionReverbPreset (const juce::File& folder, const juce::String& fileName,
                                          const juce::AudioBuffer<float>& ir, double irRate, float mix)
{
    SingleEffectPresetOptions options;
    options.nodeName = "Convolution Reverb";
    options.float32Output = true;
    options.filenameTemplate = "$filename_conv";
    options.configure = [&ir, irRate, mix] (SorvelNodes::SorvelAudioNode& effect)
    {
        auto* node = dynamic_cast<SorvelNodes::SorvelConvolutionReverbNode*> (&effect);
        if (node == nullptr || ! node->loadImpulseResponse (ir, irRate))
            return false;
        node->setMix (mix);
        return true;
    };
    return createSingleEffectPreset (folder, "ConvolutionReverb", {}, fileName, options);
}

} // namespace CLITestHelpers
