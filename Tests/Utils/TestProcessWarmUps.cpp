#include "TestProcessWarmUps.h"
#include "TestEngineManager.h"
#include "TestPaths.h"

#include <audio_engine/engine/AudioFile.h>
#include <audio_engine/engine/Engine.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace
{
std::atomic<bool> prewarmDone { false };
std::atomic<juce::MessageManager*> prewarmMessageManager { nullptr };

juce::String addressText (const void* p)
{
    return juce::String::toHexString ((juce::pointer_sized_int) p);
}

/** 0.2 s of 48 kHz stereo 16-bit silence; false when nothing usable was written. */
bool writeSilentWav (const juce::File& file)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (stream->failedToOpen())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release();  // the writer owns it now

    juce::AudioBuffer<float> silence (2, 9600);
    silence.clear();
    const bool written = writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    writer.reset();
    return written && file.existsAsFile();
}
} // namespace

void prewarmAudioFileCache()
{
    auto* current = juce::MessageManager::getInstanceWithoutCreating();

    if (prewarmDone.exchange (true))
    {
        auto* remembered = prewarmMessageManager.load();
        if (remembered != nullptr && current != nullptr && remembered != current)
            juce::Logger::writeToLog ("[AudioFileCache prewarm] MM identity transition observed (was=0x" + addressText (remembered)
                                      + ", now=0x" + addressText (current) + "); leaving warmup as-is");
        return;
    }

    prewarmMessageManager = current;

    try
    {
        auto* engine = TestEngineManager::getSharedEngine();
        if (engine == nullptr)
            return;

        const auto folder = TestPaths::createUniqueSandboxDirectory ("sorvel-prewarm");
        const auto file = folder.getChildFile ("audiofilecache_prewarm.wav");

        if (! writeSilentWav (file))
        {
            folder.deleteRecursively();
            return;
        }

        const audioengine::AudioFile audioFile (*engine, file);
        auto reader = engine->getAudioFileManager().cache.createReader (audioFile);
        reader.reset();
    }
    catch (...)
    {
        // A warm-up that fails only leaves the cost to the first suite.
    }
}

void warmUpGuiRendering()
{
    try
    {
        juce::Component root;
        root.setSize (400, 80);

        juce::Label label ({}, "warmup");
        juce::TextButton button ("warmup");
        juce::ComboBox combo;
        combo.addItem ("warmup", 1);

        label.setBounds (0, 0, 400, 24);
        button.setBounds (0, 24, 120, 28);
        combo.setBounds (0, 52, 200, 28);
        root.addAndMakeVisible (label);
        root.addAndMakeVisible (button);
        root.addAndMakeVisible (combo);

        juce::Image image (juce::Image::ARGB, 400, 80, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (14.0f));
        g.drawText ("warmup ABCxyz 0123", juce::Rectangle<int> (0, 0, 400, 24), juce::Justification::centredLeft, true);
    }
    catch (...)
    {
    }
}
