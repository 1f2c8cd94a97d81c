#pragma once

#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/TestSignalFiles.h"

#include <sorvel_engine_bridge/batch/HeadlessBatchProcessor.h>

/** Folders, input files and preset files the batch suites share. */
namespace sorvel::tests::batchfixtures
{

/** A short stereo WAV named name in folder. */
inline juce::File writeShortWav (const juce::File& folder, const juce::String& name)
{
    juce::AudioBuffer<float> buffer (2, 4800);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) i));
    const auto file = folder.getChildFile (name);
    writeBufferAsWav (file, buffer, 48000.0, 24);
    return file;
}

/** A preset file saved from a real Input -> Output graph (the document form the product writes). */
inline juce::File writeTwoNodePreset (const juce::File& file)
{
    auto graph = presetfixtures::makeTwoNodeGraph();
    auto* root = new juce::DynamicObject();
    root->setProperty ("graph", graph->saveGraphToVar());
    file.replaceWithText (juce::JSON::toString (juce::var (root), true));
    return file;
}

/** A preset file with the given literal text. */
inline juce::File writePresetText (const juce::File& file, const juce::String& text)
{
    file.replaceWithText (text);
    return file;
}

/** Options as a command-line batch builds them (full infrastructure), over input and preset. */
inline HeadlessBatchProcessor::ProcessingOptions commandLineOptions (const juce::File& input, const juce::File& preset)
{
    HeadlessBatchProcessor::ProcessingOptions o;
    o.inputPath = input;
    o.presetFile = preset;
    o.presetArgument = preset.getFullPathName();
    o.forceFullGraphProcessing = true;
    return o;
}

} // namespace sorvel::tests::batchfixtures
