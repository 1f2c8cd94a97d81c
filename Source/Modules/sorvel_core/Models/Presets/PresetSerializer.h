#pragma once

#include "MacroSet.h"
#include "PresetInfo.h"

#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphLoadContext.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphStateSource.h>
#include <sorvel_core/interfaces/IPresetStateObserver.h>
#include <sorvel_core/interfaces/LoadResult.h>

#include <functional>
#include <mutex>

/**
    Presets on disk (".sorvelfx"): a node graph with its metadata, the editor's
    view state and the macro set, as the JSON form of one "SORVEL_PRESET_V4"
    value tree.

    Saving builds the tree from a graph, validates it, backs up the file it
    replaces, and writes the text atomically with LF line ends; the backup is
    deleted once the save succeeded or the original is known to be intact.
    Loading bounds the file size and the tree depth, validates the schema, and
    applies the graph section on the message thread (or the thread that stands
    for it), restoring the graph's previous state when the graph refuses it.

    Static operations only; one process-wide mutex serialises all saves with
    each other and with the reading phase of loads. Failures are reported
    through the returned Result, never logged (the throttled tag warning of
    parseTags is the one log line).
*/
class PresetSerializer
{
public:
    /** Answers true when a save is to be abandoned. */
    using CancelCheck = std::function<bool()>;

    //==============================================================================
    // Schema and quick tests (PresetSerializer_Schema.cpp).

    /** Empty when the tree is a valid preset, else the first error; a newer
        format appends one note to notes (when given) and is read best-effort. */
    static juce::String validateSchema (const juce::ValueTree& preset, juce::StringArray* notes = nullptr);

    /** The structural check run before a preset tree is applied to a graph. */
    static juce::Result validateGraphSection (const juce::ValueTree& preset);

    /** True for "SORVEL_PRESET_V" followed by decimal digits worth at least 4. */
    static bool isPresetRootType (const juce::ValueTree& tree);

    /** Quick file tests: an existing file within the size limit whose JSON
        converts to a preset root of format version exactly "4.0". */
    static bool isValidPresetFile (const juce::File& file);
    static bool isCurrentFormat (const juce::File& file);

    /** The skeleton every saved preset starts from. */
    static juce::ValueTree createEmptyPresetTree (const juce::String& name, const juce::String& author);

    /** Copies a "metadata" tree into the record; false (record unchanged) for another type. */
    static bool readMetadata (const juce::ValueTree& metadata, PresetInfo& info);

    /** The tag texts of the JSON value under a metadata object's "tags" key,
        in order, empty ones left out. A bare text tag is kept with a
        throttled warning. */
    static juce::StringArray parseTags (const juce::var& tags);

    //==============================================================================
    // Saving (PresetSerializer_Save.cpp).

    static juce::Result saveCompletePreset (const juce::File& file, sorvel::IPresetGraphStateSource* graph, const PresetInfo& info,
                                            sorvel::IPresetStateObserver* observer, bool createBackup);
    static juce::Result savePreset (const juce::File& file, sorvel::IPresetGraphStateSource* graph, const PresetInfo& info,
                                    bool createBackup);

    /** The preset tree of a graph, with the record's macro summary filled from the macro set first. */
    static juce::ValueTree createPresetTree (sorvel::IPresetGraphStateSource* graph, const PresetInfo& info,
                                             sorvel::IPresetStateObserver* observer, const sorvel::macro::MacroSet* macros,
                                             juce::ValueTree* graphStateOut = nullptr);
    static juce::ValueTree buildPresetTree (sorvel::IPresetGraphStateSource* graph, const PresetInfo& info,
                                            sorvel::IPresetStateObserver* observer, const sorvel::macro::MacroSet* macros,
                                            juce::ValueTree* graphStateOut = nullptr);

    /** Validates and writes a tree; a non-empty anchor must still be the file's folder. */
    static juce::Result saveTreeToFile (const juce::File& file, const juce::ValueTree& preset, bool createBackup,
                                        const juce::String& anchorDirectory);
    static juce::Result saveTreeToFile (const juce::File& file, const juce::ValueTree& preset, bool createBackup,
                                        const juce::String& anchorDirectory, const CancelCheck& shouldCancel);

    /** Writes without validation, backup, lock or cancellation. */
    static juce::Result writeTreeToFile (const juce::ValueTree& preset, const juce::File& file, const juce::String& anchorDirectory);

    /** Sets macroCount and worstSafety (0..3, from the graph's classes of the targets). */
    static void fillMacroSummary (PresetInfo& info, sorvel::IPresetGraphStateSource* graph, const sorvel::macro::MacroSet* macros);

    //==============================================================================
    // Loading (PresetSerializer_Load.cpp).

    static juce::Result loadCompletePreset (const juce::File& file, sorvel::IPresetGraphStateTarget* graph, PresetInfo& info,
                                            sorvel::IPresetStateObserver* observer, sorvel::LoadResult* result);
    static juce::Result loadPreset (const juce::File& file, sorvel::IPresetGraphStateTarget* graph, PresetInfo& info);

    /** Applies a validated tree on the calling thread (the message thread or
        its stand-in); macrosOut, when given, receives the preset's macro set. */
    static juce::Result loadPresetTreeIntoGraph (const juce::ValueTree& preset, sorvel::IPresetGraphStateTarget* graph,
                                                 PresetInfo& info, sorvel::IPresetStateObserver* observer,
                                                 const juce::File& sourceFile, sorvel::LoadResult* result,
                                                 sorvel::macro::MacroSet* macrosOut = nullptr);

private:
    /** The one process-wide lock of saves and load reads (not recursive). */
    static std::mutex& serializerMutex();

    static juce::Result writeTreeToFileImpl (const juce::ValueTree& preset, const juce::File& file,
                                             const juce::String& anchorDirectory, const CancelCheck& shouldCancel);
};
