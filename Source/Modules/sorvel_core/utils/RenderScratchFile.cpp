#include "RenderScratchFile.h"
#include "AtomicAudioFileWriter.h"
#include "RenderLockFile.h"
#include "ScratchDirRegistryFile.h"
#include "SorvelLogging.h"

#include <unistd.h>

namespace sorvel
{

std::function<void (const RenderScratchFile&)>& RenderScratchFile::afterLockBeforeCreateHook()
{
    static std::function<void (const RenderScratchFile&)> hook;
    return hook;
}

RenderScratchFile::RenderScratchFile (const juce::File& destination, juce::AudioFormat* wavFormat, double sampleRate,
                                      int numChannels, juce::int64 maxRenderDurationMs)
    : format (wavFormat)
{
    token = juce::Uuid().toString(); // 32 lower-case hex digits
    scratchFile = destination.getSiblingFile (destination.getFileNameWithoutExtension() + ".rtmp-" + token + ".wav");

    const auto folder = destination.getParentDirectory();
    if (folder.isDirectory())
        OrphanedTempSweeper::sweepOnce ({ folder }, OrphanedTempSweeper::SweepMode::Background);

    registration = OrphanedTempSweeper::registerActive (token);

    // Registered, written and locked before the scratch file exists, so a
    // sweep at any moment sees either no scratch file or a live owner.
    lockFile = juce::File (scratchFile.getFullPathName() + ".lock");
    RenderLockFile record;
    record.uuid = token;
    record.hostname = juce::SystemStats::getComputerName();
    record.pid = (int) ::getpid();
    record.startEpochMs = juce::Time::currentTimeMillis();
    record.maxRenderDurationMs = maxRenderDurationMs;
    if (! AtomicAudioFileWriter::writeTextFileAtomically (lockFile, record.toText()))
    {
        error = "failed to write scratch sidecar " + lockFile.getFullPathName();
        return;
    }
    lockFileWritten = true;

    if (! lock.acquire (lockFile))
    {
        error = "failed to acquire scratch sidecar lock " + lockFile.getFullPathName();
        return;
    }

    if (ScratchDirRegistryFile::recordDir (folder))
        scratchFolder = folder;
    else
        logLine (LogLevelWarn, "TempRenderFile", "scratch-dir registry not updated for '" + folder.getFullPathName()
                                                      + "' (crash-discovery hint only); render continues.");

    if (auto& hook = afterLockBeforeCreateHook())
        hook (*this);

    auto stream = std::make_unique<juce::FileOutputStream> (scratchFile, 32768);
    if (! stream->openedOk())
    {
        error = "failed to create scratch stream " + scratchFile.getFullPathName();
        return;
    }
    if (format != nullptr)
        writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) juce::jmax (0, numChannels), 32, {}, 0));
    if (writer == nullptr)
    {
        error = "failed to create WAV writer for " + scratchFile.getFullPathName();
        return;
    }
    stream.release(); // the writer owns it now
}

RenderScratchFile::~RenderScratchFile()
{
    writer.reset();
    lock.release();
    if (! released)
        scratchFile.deleteFile();
    if (lockFileWritten)
        lockFile.deleteFile();
    if (scratchFolder != juce::File())
        ScratchDirRegistryFile::forgetDir (scratchFolder);
    registration = OrphanedTempSweeper::ActiveRegistration();
}

void RenderScratchFile::closeWriter()
{
    writer.reset();
}

std::unique_ptr<juce::AudioFormatReader> RenderScratchFile::createReader() const
{
    if (format == nullptr || ! scratchFile.existsAsFile())
        return nullptr;
    auto stream = std::make_unique<juce::FileInputStream> (scratchFile);
    if (! stream->openedOk())
        return nullptr;
    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.get(), true));
    if (reader != nullptr)
        stream.release();
    return reader;
}

} // namespace sorvel
