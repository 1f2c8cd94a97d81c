#include "HeadlessBatchProcessor.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/Models/Presets/PresetManager.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/cli/CommandLinePaths.h>
#include <sorvel_core/render/OutputPathResolver.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/Audio/AudioEngineDeviceAdapter.h>
#include <sorvel_engine_bridge/Models/AudioSystemManager.h>
#include <sorvel_engine_bridge/utils/RenderContextPool.h>

#include <audio_engine/engine/Edit.h>
#include <audio_engine/engine/Engine.h>
#include <audio_engine/engine/TemporaryFileManager.h>
#include <audio_engine/engine/TransportControl.h>

#include <unistd.h>

namespace sorvel
{

namespace
{
    /** Write access as the process has it (the owner's mode bits alone say nothing for root or ACLs). */
    bool batchValidationIsWritableFolder (const juce::File& folder)
    {
        return ::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) == 0;
    }

    bool batchValidationIsReadable (const juce::File& file)
    {
        return ::access (file.getFullPathName().toRawUTF8(), R_OK) == 0;
    }
}

BatchValidationResult HeadlessBatchProcessor::validateBatchEnvironment (const ProcessingOptions& options)
{
    BatchValidationResult result;
    const bool dry = options.dryRun;

    auto fail = [&result] (const juce::String& message)
    {
        result.errorMessage = message;
        result.isValid = false;
        logLine (LogLevelError, "HeadlessBatchProcessor", "Validation failed: " + message);
        return result;
    };
    auto pass = [this, dry] (const juce::String& text)
    {
        if (! dry)
            logVerbose (text);
    };

    const bool environment = isHeadlessRunEnvironment();
    const bool localHeadlessTestMode = options.headlessTestMode || (environment && ! options.forceFullGraphProcessing);
    logVerbose ("=== BATCH VALIDATION: Comprehensive validation started ===");
    if (options.forceFullGraphProcessing && environment)
        logVerbose ("=== BATCH VALIDATION: Headless environment detected but forceFullGraphProcessing requested - validating full infrastructure ===");

    if (! m_engine.getTemporaryFileManager().getTempDirectory().isDirectory())
        return fail ("Audio engine temp directory missing - engine not properly initialized");
    pass ("=== VALIDATION PASS: Audio engine state verified ===");

    const auto& input = options.inputPath;
    const bool inputExists = input != juce::File() && input.exists();
    if (inputExists)
    {
        if (input.isDirectory())
        {
            if (! batchValidationIsReadable (input))
                return fail ("Input directory is not readable: " + input.getFullPathName());
        }
        else if (! batchValidationIsReadable (input))
        {
            return fail ("Input file is not readable: " + input.getFullPathName());
        }
        pass ("=== VALIDATION PASS: Input path accessible ===");
    }
    else if (dry)
    {
        logVerbose ("=== VALIDATION NOTE: Input path missing but allowed in dry run ===");
    }
    else
    {
        return fail ("Input path does not exist: " + input.getFullPathName());
    }

    const auto& preset = options.presetFile;
    if (preset != juce::File() && preset.exists())
    {
        if (! batchValidationIsReadable (preset))
            return fail ("Preset file is not readable: " + preset.getFullPathName());
        juce::String presetError;
        if (! validatePresetFile (preset, presetError, dry))
            return fail ("Invalid preset file: " + presetError);
        pass ("=== VALIDATION PASS: Preset file valid and readable ===");
    }
    else if (dry)
    {
        logVerbose ("=== VALIDATION NOTE: Preset file missing but allowed in dry run ===");
    }
    else
    {
        // A catalog name that matched nothing leaves no file behind: name what
        // the user typed rather than an empty path.
        const auto shown = preset != juce::File() ? preset.getFullPathName()
                                                  : options.presetArgument.trim();
        return fail ("Preset file does not exist: " + shown);
    }

    logVerbose (juce::String ("=== BATCH VALIDATION: Section 4 starting, headlessTestMode=") + (localHeadlessTestMode ? "YES" : "NO") + " ===");

    if (m_nodeGraph == nullptr)
        return fail ("SorvelNodeGraph is not initialized - critical system failure");
    pass ("=== BATCH VALIDATION: m_nodeGraph check passed ===");

    if (localHeadlessTestMode)
    {
        logVerbose ("=== VALIDATION NOTE: Headless test mode active - skipping AudioSession/Device initialization ===");
        m_nodeGraph->connectToAudioSession (nullptr);
        m_audioSession = nullptr;
        m_audioSystemManager.reset();
        m_deviceAdapter.reset();
    }
    else
    {
        juce::String infrastructureError;
        if (! initializeIsolatedInfrastructure (infrastructureError, dry))
            return fail ("Failed to validate rendering infrastructure: " + infrastructureError);
        if (m_audioSession == nullptr || ! m_audioSession->hasEdit())
            return fail ("AudioSession or Edit is not available after infrastructure initialization");
        pass ("=== VALIDATION PASS: Audio infrastructure initialized and verified ===");
    }

    if (inputExists)
    {
        result.audioFiles = discoverAudioFiles (options);
        pass ("=== BATCH VALIDATION: discoverAudioFiles returned " + juce::String (result.audioFiles.size()) + " files ===");
        if (result.audioFiles.isEmpty())
        {
            if (! dry)
                return fail ("No audio files found in: " + input.getFullPathName());
            logVerbose ("=== VALIDATION NOTE: No audio files discovered during dry run ===");
        }
        else if (auto reader = createReaderForFile (result.audioFiles.getFirst()))
        {
            pass ("=== VALIDATION PASS: Audio file format verification successful - " + juce::String ((int) reader->numChannels)
                  + " channels, " + juce::String (reader->sampleRate) + " Hz ===");
        }
        else
        {
            logVerbose ("=== VALIDATION WARNING: First audio file cannot be opened/validated: " + result.audioFiles.getFirst().getFileName()
                        + " (may indicate format/permission issues) ===");
        }
        if (! result.audioFiles.isEmpty())
            pass ("=== VALIDATION PASS: " + juce::String (result.audioFiles.size()) + " audio files discovered ===");
    }

    const auto& output = options.outputDirectory;
    if (output != juce::File())
    {
        if (output.exists())
        {
            if (! output.isDirectory())
                return fail ("Output path exists but is not a directory: " + output.getFullPathName());
            if (! batchValidationIsWritableFolder (output))
                return fail ("Output directory is not writable: " + output.getFullPathName());
        }
        else
        {
            // Validation creates nothing: the folder is made when the first output path is resolved.
            logVerbose (dry ? "=== VALIDATION NOTE: Missing output directory will not be created in dry run ==="
                            : "=== VALIDATION NOTE: Missing output directory will be created after target validation ===");
        }
    }
    else
    {
        logVerbose ("=== VALIDATION NOTE: No output directory specified - will use input directory ===");
    }

    if (options.maxThreads < 1)
        return fail ("Invalid thread count: " + juce::String (options.maxThreads) + " (must be at least 1)");
    pass ("=== VALIDATION PASS: Thread count valid (maxThreads=" + juce::String (options.maxThreads) + ") ===");

    for (int i = 0; i < options.renderOverrides.size(); ++i)
    {
        const auto key = options.renderOverrides.getAllKeys()[i];
        const auto value = options.renderOverrides.getAllValues()[i];
        const auto check = CommandLineParser::validateOutputOptions (key, value);
        if (! check.isValid)
            return fail ("Invalid render override '" + key + "=" + value + "': " + check.errorMessage);
    }
    if (options.renderOverrides.size() > 0)
        pass ("=== VALIDATION PASS: " + juce::String (options.renderOverrides.size()) + " render overrides validated ===");

    auto label = preset.getFileName();
    const auto argument = options.presetArgument.trim();
    if (argument.isNotEmpty() && ! looksLikePath (argument))
        label = options.presetArgument + " (" + preset.getFileName() + ")";
    result.summary = "Preset: " + label + " (" + juce::String (result.audioFiles.size()) + " files to process)";
    result.isValid = true;

    pass ("=== VALIDATION SUCCESS: All systems validated and ready for processing ===");
    pass ("  - Engine: OK");
    pass ("  - Input: " + juce::String (result.audioFiles.size()) + " audio files");
    pass ("  - Preset: " + label);
    pass ("  - Audio Infrastructure: OK");
    pass ("  - Output: " + (output != juce::File() ? output.getFullPathName() : juce::String ("Same as input")));
    return result;
}

//==============================================================================
juce::String HeadlessBatchProcessor::checkSelectedOutputFolders (const ProcessingOptions& options)
{
    // A preset is outside data: it may not pick an absolute folder on its own.
    // The command line's folder (--output-dir, a per-output path template)
    // replaces the preset's, and the user may allow it in the settings.
    if (m_nodeGraph == nullptr)
        return {};

    juce::StringArray unmatched;
    for (auto id : resolveSelectedOutputNodes (options.outputSelection, *m_nodeGraph, unmatched))
    {
        auto* output = dynamic_cast<SorvelNodes::SorvelOutputNode*> (m_nodeGraph->getNode (id));
        if (output == nullptr)
            continue;
        const auto* info = m_nodeGraph->getNodeInfo (id);
        const auto name = info != nullptr ? info->displayName : juce::String();
        const bool overridden = options.outputDirectory != juce::File() || options.hasPathTemplateOverride (id, name);
        const auto refusal = checkPresetOutputFolder (output->getRenderSettings().pathTemplate, overridden,
                                                      m_allowAbsolutePresetOutputFolders);
        if (refusal.isNotEmpty())
            return refusal;
    }
    return {};
}

bool HeadlessBatchProcessor::initializeIsolatedInfrastructure (juce::String& error, bool quiet)
{
    auto say = [this, quiet] (const juce::String& text)
    {
        if (! quiet)
            logVerbose (text);
    };

    try
    {
        say ("=== BATCH: Initializing ISOLATED processing infrastructure ===");
        if (m_audioSystemManager != nullptr && m_audioSession != nullptr)
        {
            say ("=== BATCH: Isolated infrastructure already initialized ===");
            return true;
        }

        if (m_deviceAdapter == nullptr)
        {
            say ("=== BATCH: Creating ISOLATED AudioEngineDeviceAdapter ===");
            m_deviceAdapter = std::make_unique<AudioEngineDeviceAdapter> (m_engine, &DefaultSettingsStore::instance());
            if (m_headlessTestMode)
            {
                say ("=== BATCH: Headless test mode active - forcing offline AudioEngineDeviceAdapter ===");
                if (const auto code = m_deviceAdapter->initializeOffline(); code != 0)
                {
                    error = "Failed to initialize AudioEngineDeviceAdapter offline mode: " + AudioEngineDeviceAdapter::errorToString (code);
                    return false;
                }
            }
            else if (const auto code = m_deviceAdapter->initialize (0, 0); code != 0)
            {
                logLine (LogLevelWarn, "HeadlessBatchProcessor", "AudioEngineDeviceAdapter initialization failed; attempting headless workaround");
                if (code != (int) AudioEngineDeviceAdapterError::DeviceNotFound
                    && code != (int) AudioEngineDeviceAdapterError::UnsupportedConfiguration)
                {
                    error = "Failed to initialize isolated AudioEngineDeviceAdapter for batch processing: "
                            + AudioEngineDeviceAdapter::errorToString (code);
                    return false;
                }
                logLine (LogLevelWarn, "HeadlessBatchProcessor", "No audio hardware found; entering offline device mode");
                if (const auto offlineCode = m_deviceAdapter->initializeOffline(); offlineCode != 0)
                {
                    error = "Failed to initialize AudioEngineDeviceAdapter offline mode: " + AudioEngineDeviceAdapter::errorToString (offlineCode);
                    return false;
                }
            }
            say ("=== BATCH: Created isolated AudioEngineDeviceAdapter - no shared resources ===");
        }

        if (m_audioSystemManager == nullptr)
        {
            say ("=== BATCH: Creating ISOLATED AudioSystemManager ===");
            m_audioSystemManager = std::make_unique<AudioSystemManager> (m_engine, *m_deviceAdapter, true, true);
            say ("=== BATCH: Created isolated AudioSystemManager with device adapter (offline mode, deferEditCreation) ===");
        }

        if (m_audioSession == nullptr)
        {
            m_audioSession = m_audioSystemManager->getAudioSession();
            if (m_audioSession == nullptr)
            {
                error = "Isolated AudioSession does not have an Edit - required for unified graph";
                return false;
            }
            say ("=== BATCH: Got isolated AudioSession ===");
            m_audioSession->setTransportSuspended (true);
            say ("=== BATCH: Enabled offline rendering mode ===");
            if (! m_audioSession->ensureEditExists (true) || m_audioSession->getCurrentEdit() == nullptr)
            {
                error = "Isolated AudioSession does not have an Edit - required for unified graph";
                return false;
            }
            auto* edit = m_audioSession->getCurrentEdit();
            say ("=== BATCH: Isolated Edit created - Edit ID: " + juce::String::toHexString ((juce::pointer_sized_int) edit) + " ===");
            edit->getTransport().setLooping (false);
            edit->getTransport().stop (false, true);
            say ("=== BATCH: Isolated Edit configured for batch processing ===");
        }

        if (m_nodeGraph == nullptr || m_audioSession == nullptr)
        {
            error = "Missing SorvelNodeGraph or isolated AudioSession for connection";
            return false;
        }

        m_nodeGraph->connectToAudioSession (m_audioSession);
        say ("=== BATCH: Connected SorvelNodeGraph to isolated AudioSession ===");
        if (m_nodeGraph->getAudioSession() != m_audioSession)
        {
            error = "SorvelNodeGraph connection to isolated AudioSession failed";
            return false;
        }
        say ("=== BATCH: Verified isolated connection - no shared state ===");
        say ("=== BATCH: ISOLATED processing infrastructure initialization complete ===");
        return true;
    }
    catch (const std::exception& e)
    {
        error = "Exception during isolated infrastructure initialization: " + juce::String (e.what());
        logLine (LogLevelError, "HeadlessBatchProcessor", error);
        return false;
    }
}

bool HeadlessBatchProcessor::prepareInfrastructure (juce::String& error)
{
    try
    {
        logVerbose ("=== PREPARE INFRASTRUCTURE: Pre-initializing AudioSession and Edit ===");
        if (m_audioSystemManager != nullptr && m_audioSession != nullptr && m_audioSession->hasEdit())
        {
            logVerbose ("=== PREPARE INFRASTRUCTURE: Already initialized ===");
            return true;
        }

        if (m_deviceAdapter == nullptr)
        {
            logVerbose ("=== PREPARE INFRASTRUCTURE: Creating AudioEngineDeviceAdapter ===");
            m_deviceAdapter = std::make_unique<AudioEngineDeviceAdapter> (m_engine, &DefaultSettingsStore::instance());
            if (m_deviceAdapter->initializeOffline() != 0)
                if (const auto code = m_deviceAdapter->initialize (0, 0); code != 0)
                {
                    error = "Failed to initialize AudioEngineDeviceAdapter: " + AudioEngineDeviceAdapter::errorToString (code);
                    return false;
                }
        }

        if (m_audioSystemManager == nullptr)
        {
            logVerbose ("=== PREPARE INFRASTRUCTURE: Creating AudioSystemManager ===");
            m_audioSystemManager = std::make_unique<AudioSystemManager> (m_engine, *m_deviceAdapter, true, false);
        }

        if (m_audioSession == nullptr)
        {
            logVerbose ("=== PREPARE INFRASTRUCTURE: Getting AudioSession ===");
            m_audioSession = m_audioSystemManager->getAudioSession();
            if (m_audioSession == nullptr)
            {
                error = "Failed to create Edit in AudioSession";
                return false;
            }
            m_audioSession->setTransportSuspended (true);
            logVerbose ("=== PREPARE INFRASTRUCTURE: Enabled offline rendering mode ===");
        }

        logVerbose ("=== PREPARE INFRASTRUCTURE: Creating Edit ===");
        if (! m_audioSession->ensureEditExists (true) || ! m_audioSession->hasEdit())
        {
            error = "Failed to create Edit in AudioSession";
            return false;
        }
        logVerbose ("=== PREPARE INFRASTRUCTURE: Edit created successfully ===");
        return true;
    }
    catch (const std::exception& e)
    {
        error = "Exception during infrastructure preparation: " + juce::String (e.what());
        return false;
    }
}

bool HeadlessBatchProcessor::initializeResourcePool (juce::String& error)
{
    if (m_headlessTestMode && m_explicitHeadlessTestMode)
    {
        logVerbose ("=== BATCH: Headless test mode - skipping resource pool initialization ===");
        return true;
    }

    try
    {
        logVerbose ("Initializing render context pool...");

        // Render contexts build their Edits on a message thread.
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr && ! threading::HeadlessMessageThread::isRunning())
        {
            m_messageThread.reset();
            m_messageThread = std::make_unique<threading::HeadlessMessageThread> (threading::HeadlessMessageThread::WorkerThreadFactory(), 5000);
        }

        auto threads = m_threadCount > 0 ? m_threadCount : (int) std::thread::hardware_concurrency();
        threads = juce::jlimit (1, 256, threads);
        const auto initial = (size_t) juce::jmin (threads, 8);
        const auto maximum = juce::jmax (initial, (size_t) threads);

        auto& presets = getPresetManager();
        m_renderContextPool.reset();
        m_renderContextPool = std::make_unique<RenderContextPool> (m_engine, &presets, initial, maximum, &m_coreContext);
        logVerbose ("Render context pool initialized with " + juce::String ((int) initial) + " initial contexts, max "
                    + juce::String ((int) maximum));
        return true;
    }
    catch (const std::exception& e)
    {
        error = "Exception during resource pool initialization: " + juce::String (e.what());
        return false;
    }
}

} // namespace sorvel
