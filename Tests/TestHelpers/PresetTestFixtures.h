#pragma once

#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/Models/Presets/PresetSerializer.h>
#include <sorvel_core/utils/JsonWriter.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

#include <memory>

/** Graphs, preset trees and preset files the preset suites share. */
namespace sorvel::tests::presetfixtures
{

inline std::unique_ptr<TestableSorvelNodeGraph> makeGraph()
{
    return std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
}

/** Input (id 1) into Output (id 2) on both channels; the output is active. */
inline std::unique_ptr<TestableSorvelNodeGraph> makeTwoNodeGraph()
{
    auto g = makeGraph();
    const auto input = g->addNode ("Input", "In", { 10.0, 20.0 });
    const auto output = g->addNode ("Output", "Out", { 200.0, 20.0 });
    g->connectNodes (input, 0, output, 0, -1);
    g->connectNodes (input, 1, output, 1, -1);
    g->setActiveOutputNode (output);
    return g;
}

inline PresetInfo makeInfo (const juce::String& name)
{
    PresetInfo info;
    info.name = name;
    info.author = "Suite";
    info.category = "User";
    return info;
}

/** A valid current preset tree with one node entry (id 1, "Input") and no connection. */
inline juce::ValueTree makeMinimalPresetTree (const juce::String& name = "Minimal")
{
    auto tree = PresetSerializer::createEmptyPresetTree (name, "Suite");
    juce::ValueTree node ("node");
    node.setProperty ("id", 1, nullptr);
    node.setProperty ("type", "Input", nullptr);
    node.setProperty ("name", "In", nullptr);
    node.setProperty ("x", 0.0, nullptr);
    node.setProperty ("y", 0.0, nullptr);
    tree.getChildWithName ("graph").getChildWithName ("nodes").appendChild (node, nullptr);
    return tree;
}

/** The tree's JSON text as the serializer writes it. */
inline juce::String presetText (const juce::ValueTree& tree)
{
    return json::toString (valueTreeToJsonVar (tree));
}

/** Writes a tree's JSON text to a file directly (no validation). */
inline bool writePresetFile (const juce::File& file, const juce::ValueTree& tree)
{
    return file.replaceWithText (presetText (tree), false, false, "\n");
}

/** True when the file holds no CR byte. */
inline bool hasNoCarriageReturn (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (static_cast<const char*> (bytes.getData())[i] == '\r')
            return false;
    return true;
}

} // namespace sorvel::tests::presetfixtures
