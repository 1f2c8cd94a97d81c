#include "RenderScratchFile.h"

#include <sorvel_core/utils/Debug.h>
#include <sorvel_core/utils/RenderLockFile.h>
#include <sorvel_core/utils/ScratchDirRegistryFile.h>

#include <fcntl.h>
#include <unistd.h>

namespace sorvel
{

std::function<void (const RenderScratchFile&)> RenderScratchFile::afterReserveBeforeCreateHook;

RenderScratchFile::RenderScratchFile (const juce::File& destination, juce::AudioFormat& wavFormat, double sampleRate,
                                      int numChannels, juce::int64 maxRenderDurationMs)
    : format (wavFormat)
{
    identifier = juce::Uuid().toString();   // 32 lower-case hex digits
    scratch = destination.getSiblingFile (destination.getFileNameWithoutExtension() + ".rtmp-" + identifier + ".wav");
    sidecar = juce::File (scratch.getFullPathName() + ".lock");

    const auto folder = destination.getParentDirectory();
    if (folder.isDirectory())
        OrphanedTempSweeper::sweepOnce ({ folder }, OrphanedTempSweeper::SweepMode::Background);

    registration = OrphanedTempSweeper::registerActive (identifier);

    if (! writeLockedSidecar (maxRenderDurationMs))
    {
        error = (lockFd >= 0 ? "failed to acquire scratch sidecar lock " : "failed to write scratch sidecar ") + sidecar.getFullPathName();
        return;
    }

    if (ScratchDirRegistryFile::recordDir (folder))
        scratchFolder = folder;
    else
        Debug::getInstance().add ("scratch-dir registry not updated for '" + folder.getFullPathName()
                                      + "' (crash-discovery hint only); render continues.", 2, "RenderScratchFile");

    if (afterReserveBeforeCreateHook)
        afterReserveBeforeCreateHook (*this);

    // Created exclusively: a file of that name that is not ours is never opened.
    const int fd = ::open (scratch.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        error = "failed to create scratch stream " + scratch.getFullPathName();
        return;
    }
    ::close (fd);
    createdScratch = true;

    auto stream = std::make_unique<juce::FileOutputStream> (scratch, 32768);
    if (! stream->openedOk())
    {
        error = "failed to create scratch stream " + scratch.getFullPathName();
        return;
    }
    writer.reset (format.createWriterFor (stream.get(), sampleRate, (unsigned int) juce::jmax (0, numChannels), 32, {}, 0));
    if (writer == nullptr)
    {
        error = "failed to create WAV writer for " + scratch.getFullPathName();
        return;
    }
    stream.release();   // the writer owns it now
}

RenderScratchFile::~RenderScratchFile()
{
    writer.reset();
    if (lockFd >= 0)
        ::close (lockFd);
    if (createdScratch && ! kept)
        scratch.deleteFile();
    if (lockFd >= 0)
        sidecar.deleteFile();
    if (scratchFolder != juce::File())
        ScratchDirRegistryFile::forgetDir (scratchFolder);
}

bool RenderScratchFile::writeLockedSidecar (juce::int64 maxRenderDurationMs)
{
    // Written in place, never through a hidden temporary: the sidecar's name
    // is the longest the path budget reserves, and a longer temporary beside
    // it could exceed the limits the budget promised.
    return createLockedRenderSidecar (sidecar, identifier, maxRenderDurationMs, lockFd);
}

void RenderScratchFile::closeWriter()
{
    writer.reset();
}

std::unique_ptr<juce::AudioFormatReader> RenderScratchFile::createReader() const
{
    if (! scratch.existsAsFile())
        return {};
    auto stream = std::make_unique<juce::FileInputStream> (scratch);
    if (! stream->openedOk())
        return {};
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.get(), true));
    if (reader != nullptr)
        stream.release();
    return reader;
}

} // namespace sorvel
