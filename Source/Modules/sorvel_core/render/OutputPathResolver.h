#pragma once

#include <sorvel_core/Models/NodeGraph/interfaces/ActiveOutputSettings.h>
#include <sorvel_core/Models/SorvelNodes/output/RenderSettings.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace sorvel
{

class FileNamingUtility;
struct FileNamingContext;

/** The batch options that decide where outputs go. */
struct OutputPathOptions
{
    juce::File outputDirectory;                 ///< --output-dir; the default file means none
    bool overwriteOutputs = false;              ///< --overwrite-outputs
    bool inPlace = false;                       ///< --in-place
    bool dryRun = false;                        ///< nothing is created on disk
    std::optional<bool> preserveSpacesOverride; ///< --preserve-spaces / --no-preserve-spaces
    juce::StringPairArray userTokens;           ///< --user-token name=value
    /** The render settings' pathTemplate came from the command line (a
        per-output override): it beats outputDirectory and may be absolute. */
    bool pathTemplateOverridesOutputDir = false;
    /** The user's setting that lets a preset's own folder be absolute. */
    bool allowAbsolutePresetOutputFolders = false;
};

/** True when a folder template literally starts at the root or the home
    folder ("/…", "~…"); one that starts with a token is not absolute here. */
bool isAbsoluteFolderTemplate (const juce::String& pathTemplate);

/** The batch validation's check of a preset's own output folder: a preset
    may not send outputs to an absolute folder of its choosing unless the
    command line gives the folder (outputDirectory or a per-output template,
    overriddenByCommandLine) or the user allowed it in the settings. Empty
    when the folder is acceptable, else the refusal. */
juce::String checkPresetOutputFolder (const juce::String& presetPathTemplate, bool overriddenByCommandLine,
                                      bool allowAbsolutePresetOutputFolders);

/** Stores the command line's user tokens in the naming context; a value the
    token check refuses is stored cleaned. Empty names are ignored. */
void applyUserTokens (FileNamingContext& context, const juce::StringPairArray& userTokens);

/** Where the render of input through output node outputNodeId goes.
    A file: render there (the folder exists unless dryRun). No file and an
    empty errorMessage: skip (the output exists and may not be replaced).
    No file and an errorMessage: this output fails. Refuses outputs that
    would overwrite the input without consent, leave their folder (links
    followed) or create files longer than the platform allows. Any thread;
    writes only to the naming utility's regex cache. */
std::optional<juce::File> resolveOutputPath (FileNamingUtility& naming, const ActiveOutputSettings& activeOutput,
                                             const juce::File& input, const OutputPathOptions& options,
                                             uint32_t outputNodeId, const SorvelNodes::RenderSettings& settings,
                                             juce::String& errorMessage);

/** The log line of an output skipped because it exists. */
juce::String describeExistingOutputSkip (const juce::File& output);

} // namespace sorvel
