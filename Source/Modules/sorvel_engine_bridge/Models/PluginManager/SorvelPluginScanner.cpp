#include "SorvelPluginScanner.h"
#include "PluginArchitectureCheck.h"
#include "PluginIdentifierRules.h"
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <iostream>

namespace sorvel
{

namespace
{
    /** How long an in-process scan may wait for the message thread. */
    constexpr int scannerThreadInProcessTimeoutMs = 30000;

    void scannerThreadTracePath (const char* mode)
    {
        const auto line = juce::String ("[PluginScanner] scan path: ") + mode;

        SORVEL_TRACE ("SORVEL_PLUGIN_SCAN_TRACE", "SorvelPluginScanner", line);

        if (juce::SystemStats::getEnvironmentVariable ("SORVEL_HEADLESS", {}).isNotEmpty())
            std::cout << line << std::endl;
    }
}

SorvelPluginScanner::SorvelPluginScanner (juce::KnownPluginList& list, juce::File logsFolder)
    : juce::Thread ("SorvelPluginScanner"),
      knownList (list),
      superprocess (std::make_unique<Superprocess> (std::move (logsFolder)))
{
    superprocess->setCancelCheck ([this] { return threadShouldExit(); });
}

SorvelPluginScanner::~SorvelPluginScanner()
{
    stopScan();
    cancelPendingUpdate();
}

juce::String SorvelPluginScanner::checkPluginArchitecture (const juce::File& file)
{
    return sorvel::checkPluginArchitecture (file);
}

bool SorvelPluginScanner::isOwnExecutable (const juce::String& path)
{
    const auto file = resolvePathToFile (path);
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto folder = exe.getParentDirectory();
    return file == exe || file == folder || file.isAChildOf (folder);
}

void SorvelPluginScanner::setSkipPredicate (std::function<bool (const juce::String&)> predicate)
{
    skipPredicate = std::move (predicate);
}

juce::String SorvelPluginScanner::getCurrentFile() const
{
    const juce::ScopedLock sl (currentFileLock);
    return currentFile;
}

void SorvelPluginScanner::setCurrentFile (const juce::String& name)
{
    const juce::ScopedLock sl (currentFileLock);
    currentFile = name;
}

//==============================================================================
void SorvelPluginScanner::prepareRun (const juce::Array<juce::AudioPluginFormat*>& runFormats)
{
    pendingFiles.clear();
    formats = runFormats;
    currentIndex = 0;
    progress = 0.0f;
}

void SorvelPluginScanner::startScan (const juce::FileSearchPath& paths, const juce::Array<juce::AudioPluginFormat*>& runFormats)
{
    if (isThreadRunning())
        return;

    prepareRun (runFormats);
    superprocess->resetCounters();

    for (auto* format : formats)
    {
        for (auto& candidate : format->searchPathsForPlugins (paths, true, false))
        {
            if (candidate.isEmpty())
                continue;

            if (classifyPluginIdentifier (candidate) == 1 || juce::File::isAbsolutePath (candidate))
                pendingFiles.add (candidate);
        }
    }

    queueEvent ({ ScanEventType::Started });
    startThread();
}

bool SorvelPluginScanner::startSingleFileScan (const juce::String& item, const juce::Array<juce::AudioPluginFormat*>& runFormats)
{
    if (isThreadRunning() || item.isEmpty())
        return false;

    prepareRun (runFormats);
    pendingFiles.add (item);
    queueEvent ({ ScanEventType::Started });
    startThread();
    return true;
}

void SorvelPluginScanner::stopScan()
{
    if (! isThreadRunning())
        return;

    signalThreadShouldExit();
    superprocess->killScannerProcess();
    stopThread (5000);
    pendingFiles.clear();
    formats.clear();
    progress = 0.0f;
    setCurrentFile ({});
}

//==============================================================================
void SorvelPluginScanner::run()
{
    currentIndex = 0;

    while (currentIndex < pendingFiles.size() && ! threadShouldExit())
    {
        const auto item = pendingFiles[currentIndex];

        if (item.isNotEmpty())
        {
            const bool isIdentifier = classifyPluginIdentifier (item) == 1;
            juce::Array<juce::AudioPluginFormat*> candidates;

            if (isIdentifier)
                candidates = formats;
            else
                for (auto* f : formats)
                    if (f->fileMightContainThisPluginType (item))
                    {
                        candidates.add (f);
                        break;
                    }

            if (threadShouldExit())
                break;

            if (! candidates.isEmpty() && (isIdentifier || ! isOwnExecutable (item)))
            {
                const auto file = juce::File::isAbsolutePath (item) ? juce::File (item) : juce::File();
                const auto displayName = (isIdentifier || file == juce::File() || ! file.exists()) ? item : file.getFileName();
                setCurrentFile (displayName);

                progress = pendingFiles.isEmpty() ? 0.0f : (float) currentIndex / (float) pendingFiles.size();
                queueEvent ({ ScanEventType::Progress, progress, displayName });

                if (! (skipPredicate && skipPredicate (item)))
                {
                    for (auto* format : candidates)
                    {
                        if (threadShouldExit())
                            break;

                        if (! isIdentifier && knownList.isListingUpToDate (item, *format))
                            continue;

                        juce::OwnedArray<juce::PluginDescription> found;

                        if (findPluginTypesFor (*format, found, item))
                            for (auto* d : found)
                                knownList.addType (*d);
                    }
                }
            }
        }

        if (++currentIndex >= pendingFiles.size())
            break;
    }

    if (! threadShouldExit())
        progress = 1.0f;

    superprocess->shutdownIdleScannerProcess();
    setCurrentFile ({});
    queueEvent ({ threadShouldExit() ? ScanEventType::Cancelled : ScanEventType::Completed, progress });
}

bool SorvelPluginScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& item)
{
    if (item.isEmpty() || item.length() > maxItemLength)
        return false;

    const bool isIdentifier = format.getName() == "AudioUnit" || classifyPluginIdentifier (item) == 1;

    if (! isIdentifier)
    {
        if (isOwnExecutable (item))
            return false;

        if (juce::File::isAbsolutePath (item))
        {
            if (auto mismatch = checkPluginArchitecture (resolvePathToFile (item)); mismatch.isNotEmpty())
            {
                logLine (LogLevelWarn, "SorvelPluginScanner", "Skipping incompatible plugin " + item + ": " + mismatch);
                queueEvent ({ ScanEventType::Failed, progress, mismatch, item });
                return false;
            }
        }
    }

    if (! (useOutOfProcessScanning && superprocess != nullptr))
    {
        scannerThreadTracePath ("in-process");

        // The VST3 host asserts for, and locks, the message thread while it
        // describes a plug-in; a busy message thread fails this item.
        MessageThreadInvoker::invokeBlockingOnFrameworkThread ([&format, &result, &item]
        {
            try                { format.findAllTypesForFile (result, item); }
            catch (...)        { result.clear(); }
        }, scannerThreadInProcessTimeoutMs);

        return ! result.isEmpty();
    }

    scannerThreadTracePath ("subprocess");
    const auto reply = superprocess->scanPlugin (item, format.getName(), scanTimeoutMs);

    // A request that stopScan ended is cancelled: nothing to report.
    if (threadShouldExit())
        return false;

    auto xml = reply.isNotEmpty() ? juce::parseXML (reply) : nullptr;

    if (xml != nullptr && xml->hasTagName ("error"))
    {
        queueEvent ({ ScanEventType::Failed, progress, xml->getStringAttribute ("message"), item });
        return false;
    }

    if (xml != nullptr && xml->hasTagName ("plugins"))
    {
        for (auto* element : xml->getChildIterator())
        {
            auto description = std::make_unique<juce::PluginDescription>();
            if (description->loadFromXml (*element))
                result.add (description.release());
        }

        for (auto* d : result)
            queueEvent ({ ScanEventType::PluginFound, progress, {}, item, std::make_shared<juce::PluginDescription> (*d) });

        return true;
    }

    queueEvent ({ ScanEventType::Failed, progress, "Subprocess scan returned no results (possible crash)", item });
    return false;
}

//==============================================================================
void SorvelPluginScanner::queueEvent (ScanEvent event)
{
    {
        const juce::ScopedLock sl (eventLock);
        events.add (std::move (event));
    }

    triggerAsyncUpdate();
}

void SorvelPluginScanner::handleAsyncUpdate()
{
    juce::Array<ScanEvent> taken;

    {
        const juce::ScopedLock sl (eventLock);
        taken.swapWith (events);
    }

    for (auto& e : taken)
    {
        switch (e.type)
        {
            case ScanEventType::Started:     listeners.call ([] (Listener& l) { l.scanStarted(); }); break;
            case ScanEventType::Progress:    listeners.call ([&] (Listener& l) { l.scanProgress (e.progress, e.message); }); break;
            case ScanEventType::PluginFound:
                if (e.description != nullptr)
                    listeners.call ([&] (Listener& l) { l.pluginFound (*e.description); });
                break;
            case ScanEventType::Failed:      listeners.call ([&] (Listener& l) { l.scanFailed (e.file, e.message); }); break;
            case ScanEventType::Completed:   listeners.call ([] (Listener& l) { l.scanCompleted(); }); break;
            case ScanEventType::Cancelled:   listeners.call ([] (Listener& l) { l.scanCancelled(); }); break;
        }
    }
}

} // namespace sorvel
