#include "OutputPathResolver.h"

#include "EffectiveOutputFormat.h"
#include "OutputPathLengthCheck.h"

#include <sorvel_core/utils/FileNamingContext.h>
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/FilenameSanitizer.h>
#include <sorvel_core/utils/PathIdentity.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_core/utils/SharedDirectoryCreation.h>

#include <iostream>

namespace sorvel
{

namespace
{
    /** Fails the output and says so on standard error, as the batch's console expects. */
    std::optional<juce::File> failOutputPath (juce::String& errorMessage, const juce::String& message, bool toConsole = true)
    {
        errorMessage = message;
        if (toConsole)
            std::cerr << "ERROR: " << message << std::endl;
        return std::nullopt;
    }

    /** "~" and "~/…" name the home folder; everything else is left to the template engine. */
    juce::String expandOutputPathHome (const juce::String& templ)
    {
        if (templ == "~" || templ.startsWith ("~/"))
            return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + templ.substring (1);
        return templ;
    }

    /** Source rate and depth as the output format rules read them. */
    void readOutputPathSourceFormat (const juce::File& input, double& rate, int& bits)
    {
        rate = 44100.0;
        bits = 16;
        if (auto reader = createReaderForFile (input))
        {
            rate = reader->sampleRate;
            bits = reader->usesFloatingPointData ? 32 : (reader->bitsPerSample > 0 ? (int) reader->bitsPerSample : 24);
        }
    }

    juce::String normalisationSuffix (int normalizationType)
    {
        switch (normalizationType)
        {
            case 1: return "_peak_normalized";
            case 2: return "_rms_normalized";
            case 3: return "_lufs_normalized";
            default: return {};
        }
    }

    std::optional<juce::File> resolveSourceOverwrite (const juce::File& input, const OutputPathOptions& options,
                                                      juce::String& errorMessage)
    {
        if (! options.overwriteOutputs && ! options.inPlace)
            return failOutputPath (errorMessage,
                                   "Refusing to render: preset requests in-place overwrite of the input '" + input.getFullPathName()
                                       + "'; pass --in-place or --overwrite-outputs to allow, or disable overwrite-source in the preset."
                                         " (--output-dir does not apply: this preset ignores output templates and targets the source in place.)");

        const auto canonicalInput = canonicalisePath (input);
        if (canonicalInput.isEmpty())
            return failOutputPath (errorMessage, "Unable to canonicalize in-place output safely: " + input.getFullPathName());

        const juce::File target (canonicalInput);
        if (canonicalisePath (target).isEmpty())
            return failOutputPath (errorMessage, "Unable to canonicalize resolved output path safely: " + target.getFullPathName());

        if (! checkOutputPathLengths (target, true, errorMessage))
            return failOutputPath (errorMessage, errorMessage);
        return target;
    }
} // namespace

bool isAbsoluteFolderTemplate (const juce::String& pathTemplate)
{
    return pathTemplate.startsWithChar ('/') || pathTemplate.startsWithChar ('~');
}

juce::String checkPresetOutputFolder (const juce::String& presetPathTemplate, bool overriddenByCommandLine,
                                      bool allowAbsolutePresetOutputFolders)
{
    if (overriddenByCommandLine || allowAbsolutePresetOutputFolders || ! isAbsoluteFolderTemplate (presetPathTemplate))
        return {};
    return "Validation failed: Preset output folder is an absolute path: '" + presetPathTemplate
           + "'; pass --output-dir or a per-output path template, or enable allowAbsolutePresetOutputFolders in the settings";
}

void applyUserTokens (FileNamingContext& context, const juce::StringPairArray& userTokens)
{
    const auto& names = userTokens.getAllKeys();
    for (int i = 0; i < names.size(); ++i)
    {
        const auto& name = names[i];
        if (name.isEmpty())
            continue;
        const auto value = userTokens[name];
        juce::String reason;
        context.contextTokens[name] = SorvelUtils::isTokenValueSafe (value, reason) ? value : SorvelUtils::sanitizeTokenValue (value);
    }
}

juce::String describeExistingOutputSkip (const juce::File& output)
{
    return "Skipping: output already exists (use --overwrite-outputs to replace): " + output.getFullPathName();
}

std::optional<juce::File> resolveOutputPath (FileNamingUtility& naming, const ActiveOutputSettings& activeOutput,
                                             const juce::File& input, const OutputPathOptions& options,
                                             uint32_t outputNodeId, const SorvelNodes::RenderSettings& settings,
                                             juce::String& errorMessage)
{
    errorMessage = {};

    if (settings.overwriteSource)
        return resolveSourceOverwrite (input, options, errorMessage);

    // The file name.
    const bool isActive = outputNodeId == activeOutput.nodeId;
    FileNamingContext context (input, isActive ? activeOutput.displayName : juce::String());
    context.preserveSpaces = options.preserveSpacesOverride.value_or (settings.preserveSpaces);
    applyUserTokens (context, options.userTokens);

    const int channels = isActive ? juce::jmax (1, (int) activeOutput.outputChannels) : 2;
    const auto sourceFormat = settings.resolveSourceFormat (input, channels);
    context.buildFileContextTokens (input, { sourceFormat.sampleRate, sourceFormat.bitDepth, sourceFormat.numChannels,
                                             sourceFormat.durationSeconds });

    const auto templ = settings.filenameTemplate.isNotEmpty() ? settings.filenameTemplate : juce::String ("$filename");
    auto name = naming.processTemplate (templ, context);

    if (settings.regexPattern.isNotEmpty())
    {
        auto replaced = naming.applyRegexReplacement (name, settings.regexPattern, settings.regexReplacement, settings.useRegex);
        if (replaced.error.isNotEmpty())
            return failOutputPath (errorMessage, replaced.error);
        name = replaced.result;
    }

    const auto sanitised = sanitizeResolvedFilenameTemplate (name, context.preserveSpaces);
    if (sanitised.rejected)
        return failOutputPath (errorMessage, "Filename template resolves outside --output-dir for input '" + input.getFileName() + "': "
                                                 + sanitised.error + " (template: '" + templ + "', resolved: '" + name + "')");
    name = sanitised.value;
    if (name.isEmpty())
        name = input.getFileNameWithoutExtension();

    // The folder: a command-line folder template, --output-dir, the preset's
    // folder, the input's folder. A preset may not pick an absolute folder
    // unless the user allowed it (the batch validation says so up front).
    const bool commandLineTemplate = options.pathTemplateOverridesOutputDir && settings.pathTemplate.isNotEmpty();
    juce::File folder;
    if (commandLineTemplate || (options.outputDirectory == juce::File() && settings.pathTemplate.isNotEmpty()))
    {
        if (! commandLineTemplate)
        {
            const auto refusal = checkPresetOutputFolder (settings.pathTemplate, false, options.allowAbsolutePresetOutputFolders);
            if (refusal.isNotEmpty())
                return failOutputPath (errorMessage, refusal);
        }
        auto resolved = naming.processPathTemplate (expandOutputPathHome (settings.pathTemplate), context, false);
        if (resolved.failed())
            return failOutputPath (errorMessage, resolved.error);
        folder = resolved.folder;
    }
    else if (options.outputDirectory != juce::File())
        folder = options.outputDirectory;
    else
        folder = input.getParentDirectory();

    if (folder.exists() && ! folder.isDirectory())
        return failOutputPath (errorMessage, "Output path exists but is not a directory: " + folder.getFullPathName(), false);
    const auto canonicalFolderPath = canonicalisePath (folder);
    if (canonicalFolderPath.isEmpty())
        return failOutputPath (errorMessage, "Unable to canonicalize output directory safely: " + folder.getFullPathName(), false);
    const juce::File canonicalFolder (canonicalFolderPath);

    // Extension and the candidate.
    double sourceRate = 0.0;
    int sourceBits = 0;
    readOutputPathSourceFormat (input, sourceRate, sourceBits);
    const auto format = resolveEffectiveFormat (settings, sourceRate, sourceBits, input);

    auto fileName = name + normalisationSuffix (settings.normalizationType);
    if (! fileName.endsWithIgnoreCase (format.extension))
        fileName += format.extension;
    const auto candidate = canonicalFolder.getChildFile (fileName);

    const auto canonicalInput = canonicalisePath (input);
    const bool sameAsInput = canonicalInput.isNotEmpty() && canonicalisePath (candidate) == canonicalInput;
    if (sameAsInput && ! options.overwriteOutputs && ! options.inPlace)
        return failOutputPath (errorMessage, "Refusing to render: output would overwrite the input '" + input.getFullPathName()
                                                 + "'; pass --in-place to allow, or --output-dir to redirect the output.");

    if (candidate.existsAsFile() && ! sameAsInput && ! options.overwriteOutputs)
    {
        juce::Logger::writeToLog (describeExistingOutputSkip (candidate));
        return std::nullopt;
    }

    // Containment, judged on the resolved forms (links followed, exact case).
    const auto recheckedFolder = canonicalisePath (canonicalFolder);
    const auto recheckedCandidate = canonicalisePath (candidate);
    if (recheckedFolder.isEmpty() || recheckedCandidate.isEmpty())
        return failOutputPath (errorMessage, "Unable to canonicalize output destination safely: " + candidate.getFullPathName());
    const juce::File destination (recheckedCandidate);
    if (! isSameOrInsideDirectory (destination, juce::File (recheckedFolder)))
        return failOutputPath (errorMessage, "Resolved output path escapes its validated output directory: " + candidate.getFullPathName());
    if (! canonicalizeOutputPath (destination, sameAsInput, errorMessage))
        return failOutputPath (errorMessage, errorMessage);

    if (! options.dryRun)
    {
        const auto parent = destination.getParentDirectory();
        if (createDirectoryShared (parent).failed())
        {
            errorMessage = "Output directory does not exist and could not be created: " + parent.getFullPathName();
            juce::Logger::writeToLog (errorMessage);
            return std::nullopt;
        }
    }
    return destination;
}

} // namespace sorvel
