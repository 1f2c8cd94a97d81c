#include "HeadlessBatchProcessor.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/render/OutputPathResolver.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/FileNamingContext.h>
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/TokenRegistry.h>

#include <iostream>

namespace sorvel
{

/*  A dry run answers "what would the real run do?" without rendering: it
    loads the preset, checks every selected output's file-name template and
    resolves every input's output path with the real rules (claims included,
    nothing created on disk). It never creates a render context, an output
    folder or a file. */
void HeadlessBatchProcessor::runDryRun (const BatchValidationResult& validation, const ProcessingOptions& options,
                                        ProcessingResults& results)
{
    const auto& files = validation.audioFiles;
    results.totalFiles = files.size();
    results.successfulFiles = 0;

    printStatus ("DRY RUN - checking configuration and output paths (no files processed)", options.verbose);
    if (options.renderOverrides.size() > 0)
        printStatus ("Render overrides: " + juce::String (options.renderOverrides.size()) + " settings", options.verbose);

    auto configError = [&results, &options] (const juce::String& message)
    {
        results.errors.add (message);
        results.errorCollector->addError (options.presetFile, message, "Validation");
        results.terminationCause = TerminationCause::ConfigError;
    };

    const int fileCount = files.size();
    std::vector<bool> wouldFail ((size_t) fileCount, false), wouldSkip ((size_t) fileCount, false),
        wouldProcess ((size_t) fileCount, false);
    bool outputsExamined = false;
    bool templateProblem = false;

    if (fileCount > 0)
    {
        if (! loadPresetGraph (options.presetFile, true))
        {
            const auto message = "Failed to load preset: " + options.presetFile.getFullPathName();
            printError (message);
            configError (message);
        }
        else if (m_nodeGraph != nullptr)
        {
            applyRenderOverridesToOutputNodes (options);

            if (const auto refusal = checkSelectedOutputFolders (options); refusal.isNotEmpty())
                configError (refusal);

            juce::StringArray unmatched;
            const auto ids = resolveSelectedOutputNodes (options.outputSelection, *m_nodeGraph, unmatched);
            if (ids.empty() && ! m_nodeGraph->getOutputNodeIds().isEmpty() && ! options.outputSelection.isEmpty())
            {
                const auto message = "No output nodes matched selection: " + options.outputSelection.joinIntoString (", ");
                printError (message);
                configError (message);
            }

            FileNamingUtility naming (DefaultSettingsStore::instance(), TokenRegistry::shared());
            OutputPathReservationSet claims;
            const auto previousActive = m_nodeGraph->getActiveOutputNodeId();

            for (auto id : ids)
            {
                if (! m_nodeGraph->setActiveOutputNode (id))
                    continue;
                const auto active = m_nodeGraph->getRenderOutputSettings();
                if (active.nodeId != id)
                    continue;
                outputsExamined = true;
                const auto& settings = active.renderSettings;

                FileNamingContext namingContext (juce::File(), active.displayName);
                applyUserTokens (namingContext, options.userTokens);
                const auto templ = settings.filenameTemplate.isNotEmpty() ? settings.filenameTemplate : juce::String ("$filename");
                const auto check = naming.validateTemplateWithContext (templ, namingContext, false);
                for (const auto& e : check.errors)
                {
                    std::cerr << "DRY RUN template error [" << active.displayName << "]: " << e << std::endl;
                    templateProblem = true;
                    configError ("Template error [" + active.displayName + "]: " + e);
                }
                for (const auto& w : check.warnings)
                {
                    std::cerr << "DRY RUN template warning [" << active.displayName << "]: " << w << std::endl;
                    templateProblem = true;
                }
                for (const auto& token : check.unresolvedTokens)
                    if (! TokenRegistry::shared().isKnownToken (token.name))
                    {
                        std::cerr << "DRY RUN unresolved token [" << active.displayName << "]: $" << token.name
                                  << " (requires: " << token.category << ")" << std::endl;
                        templateProblem = true;
                    }

                OutputPathOptions pathOptions;
                pathOptions.outputDirectory = options.outputDirectory;
                pathOptions.overwriteOutputs = options.overwriteOutputs;
                pathOptions.inPlace = options.inPlace;
                pathOptions.dryRun = true;
                pathOptions.preserveSpacesOverride = options.preserveSpaces;
                pathOptions.userTokens = options.userTokens;
                pathOptions.pathTemplateOverridesOutputDir = options.hasPathTemplateOverride (id, active.displayName);
                pathOptions.allowAbsolutePresetOutputFolders = m_allowAbsolutePresetOutputFolders;

                for (int i = 0; i < fileCount; ++i)
                {
                    juce::String error;
                    const auto resolved = resolveOutputPath (naming, active, files[i], pathOptions, id, settings, error);
                    if (resolved.has_value())
                    {
                        if (claims.tryClaim (*resolved, files[i]))
                            wouldProcess[(size_t) i] = true;
                        else
                            wouldSkip[(size_t) i] = true;
                    }
                    else if (error.isNotEmpty())
                    {
                        wouldFail[(size_t) i] = true;
                        std::cerr << "DRY RUN output path error [" << active.displayName << "] for '" << files[i].getFileName()
                                  << "': " << error << std::endl;
                    }
                    else
                    {
                        wouldSkip[(size_t) i] = true;
                    }
                }
            }

            if (previousActive != 0)
                m_nodeGraph->setActiveOutputNode (previousActive);
            else
                m_nodeGraph->clearActiveOutputNode();
        }
    }

    int failCount = 0, skipCount = 0, processCount = 0;
    if (outputsExamined)
    {
        for (size_t i = 0; i < (size_t) fileCount; ++i)
        {
            if (wouldFail[i])
                ++failCount;
            else if (wouldSkip[i])
                ++skipCount;
            else if (wouldProcess[i])
                ++processCount;
        }
        if (failCount > 0)
            results.terminationCause = TerminationCause::ConfigError;
    }
    else
    {
        processCount = fileCount;
    }

    if (! templateProblem && results.terminationCause != TerminationCause::ConfigError && outputsExamined)
        printStatus ("Template validation: all templates OK", options.verbose);

    if (results.terminationCause == TerminationCause::ConfigError)
    {
        juce::String line ("DRY RUN REJECTED - this configuration would FAIL the real run");
        if (failCount > 0)
            line << "; " << failCount << " file(s) would fail";
        if (! results.errors.isEmpty())
            line << ": " << results.errors[0];
        printStatus (line, options.verbose);
        return;
    }

    juce::String line ("Would process " + juce::String (processCount) + " files");
    if (skipCount > 0)
        line << ", would skip " << skipCount << " (existing outputs, no --overwrite-outputs)";
    if (failCount > 0)
        line << ", would FAIL " << failCount << " (output path resolution error, see above)";
    printStatus (line, options.verbose);
}

} // namespace sorvel
