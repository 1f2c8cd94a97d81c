#include "AtomicAudioFileWriter.h"

#include "MetadataPreservationUtility.h"
#include "OrphanedTempSweeper.h"
#include "PathIdentity.h"
#include "RenderLockFile.h"
#include "ScratchDirRegistryFile.h"
#include "SharedAudioFormatManager.h"
#include "SharedDirectoryCreation.h"
#include "Debug.h"
#include <sorvel_core/platform/Files.h>
#include <sorvel_core/platform/VolumeSpace.h>

#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sorvel
{

namespace
{
    juce::String atomicAudioQuoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

    /** First n hex digits of a fresh random UUID. */
    juce::String atomicAudioToken (int n)
    {
        return juce::Uuid().toDashedString().removeCharacters ("-").substring (0, n);
    }

    bool atomicAudioFsyncPath (const juce::File& file, bool directory)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::fsync (fd) == 0;
        ::close (fd);
        return ok;
    }

    /** Formats that store 32-bit samples as float and smaller ones as
        integers; a forced sample format that disagrees is refused. */
    bool atomicAudioSampleFormatFits (const AtomicAudioFileWriter::Options& o)
    {
        if (! o.sampleFormat.has_value())
            return true;
        const bool wantsFloat = *o.sampleFormat == AtomicAudioFileWriter::SampleFormat::floatingPoint;
        return wantsFloat == (o.bitsPerSample == 32);
    }
} // namespace

//==============================================================================
struct AtomicAudioFileWriter::State
{
    juce::File destination;
    juce::File staging;
    juce::File sidecar;
    juce::File scratchFolder;
    juce::String expectedFolder;
    juce::String error;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    OrphanedTempSweeper::ActiveRegistration registration;
    int lockFd = -1;
    bool committed = false;

    /** Closes the lock, removes the sidecar and the scratch-folder record. */
    void releaseSidecar()
    {
        if (lockFd >= 0)
        {
            ::close (lockFd);
            lockFd = -1;
        }
        if (sidecar != juce::File())
        {
            sidecar.deleteFile();
            sidecar = juce::File();
        }
        if (scratchFolder != juce::File())
        {
            ScratchDirRegistryFile::forgetDir (scratchFolder);
            scratchFolder = juce::File();
        }
    }

    /** The sidecar is created exclusively and locked before its record is
        written, so no other process ever sees it both unlocked and ours. */
    bool writeLockedSidecar (juce::int64 maxRenderDurationMs, const juce::String& token)
    {
        return createLockedRenderSidecar (sidecar, token, maxRenderDurationMs, lockFd);
    }

    void open (Options& o)
    {
        if (o.destination == juce::File())     { error = "AtomicAudioFileWriter: destination is empty"; return; }
        if (o.format == nullptr)               { error = "AtomicAudioFileWriter: format is null"; return; }
        if (o.numChannels <= 0)                { error = "AtomicAudioFileWriter: numChannels <= 0"; return; }
        if (o.sampleRate <= 0.0)               { error = "AtomicAudioFileWriter: sampleRate <= 0"; return; }
        if (! atomicAudioSampleFormatFits (o))
        {
            error = "AtomicAudioFileWriter: " + juce::String (o.bitsPerSample) + "-bit "
                    + (*o.sampleFormat == SampleFormat::floatingPoint ? "floating-point" : "integer")
                    + " samples cannot be stored by the " + o.format->getFormatName() + " writer";
            return;
        }

        destination = o.destination;
        expectedFolder = o.expectedOutputDirectory;
        if (! checkOutputDirectoryUnchanged (destination, expectedFolder, error))
            return;

        const auto folder = destination.getParentDirectory();
        if (createDirectoryShared (folder).failed())
        {
            error = "AtomicAudioFileWriter: failed to create parent directory " + atomicAudioQuoted (folder);
            return;
        }
        if (! checkOutputDirectoryUnchanged (destination, expectedFolder, error))
            return;

        OrphanedTempSweeper::sweepOnce ({ folder }, OrphanedTempSweeper::SweepMode::Background);

        // A name whose backup name is free as well; after eight tries the last is kept.
        juce::String token;
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            token = atomicAudioToken (8);
            staging = destination.getSiblingFile (stagingPrefixFor (destination) + token);
            if (! staging.exists() && ! juce::File (staging.getFullPathName() + ".bak").exists())
                break;
        }
        if (staging.exists() && ! staging.deleteFile())
        {
            error = "AtomicAudioFileWriter: leftover .part file blocks new staging: " + atomicAudioQuoted (staging);
            staging = juce::File();
            return;
        }

        registration = OrphanedTempSweeper::registerActive (token);

        sidecar = juce::File (staging.getFullPathName() + ".lock");
        if (! writeLockedSidecar (o.maxRenderDurationMs, token))
        {
            const bool ours = lockFd >= 0;
            error = ours ? "AtomicAudioFileWriter: failed to acquire OS lock on staging sidecar " + atomicAudioQuoted (sidecar)
                         : "AtomicAudioFileWriter: failed to write staging sidecar " + atomicAudioQuoted (sidecar);
            if (! ours)
                sidecar = juce::File();   // not created by us: never delete it
            staging = juce::File();
            return;
        }

        if (ScratchDirRegistryFile::recordDir (folder))
            scratchFolder = folder;
        else
            Debug::getInstance().add ("scratch-dir registry not updated for '" + folder.getFullPathName()
                                          + "' (crash-discovery hint only); open continues.", 1, "AtomicAudioFileWriter");

        // Created exclusively: the writer never opens a file it did not make.
        const int fd = ::open (staging.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            error = "AtomicAudioFileWriter: failed to create output stream for staging file " + atomicAudioQuoted (staging);
            staging = juce::File();
            return;
        }
        ::close (fd);

        auto stream = std::make_unique<juce::FileOutputStream> (staging, 32768);
        if (! stream->openedOk())
        {
            error = "AtomicAudioFileWriter: failed to create output stream for staging file " + atomicAudioQuoted (staging);
            return;
        }

        // The WAV writer would otherwise derive a broadcast-wave ISRC from
        // any RIFF "ISRC" text, valid code or not.
        auto metadata = o.metadata;
        MetadataPreservationUtility::sanitizeIsrcMetadata (metadata);

        writer.reset (o.format->createWriterFor (stream.get(), o.sampleRate, (unsigned int) o.numChannels,
                                                 o.bitsPerSample, metadata, o.qualityOptionIndex));
        if (writer == nullptr)
        {
            error = "AtomicAudioFileWriter: format->createWriterFor returned null (unsupported format/bit-depth/channel combo for '"
                    + destination.getFileName() + "'?)";
            return;
        }
        stream.release(); // the writer owns the stream now
    }

    juce::Result commit()
    {
        if (committed)
            return juce::Result::fail ("AtomicAudioFileWriter: commit called twice on the same writer");
        if (writer == nullptr)
            return juce::Result::fail (error.isNotEmpty() ? error : juce::String ("AtomicAudioFileWriter: commit called but writer was never opened"));

        juce::String guardError;
        if (! checkOutputDirectoryUnchanged (destination, expectedFolder, guardError))
            return juce::Result::fail (guardError);

        writer.reset(); // finishes the header and closes the stream

        // Someone else may have removed or emptied the staging file meanwhile;
        // renaming that over the destination would lose the old file for nothing.
        if (! staging.existsAsFile())
            return juce::Result::fail ("AtomicAudioFileWriter: staging file disappeared before commit: " + atomicAudioQuoted (staging));
        const auto size = staging.getSize();
        if (size <= 0)
            return juce::Result::fail ("Encoder produced an empty staged file for '" + destination.getFileName() + "'.");

        const auto required = (juce::int64) ((double) size * 1.05);
        const auto free = platform::freeBytesOnVolume (staging);
        if (free > 0 && free < required)
            return juce::Result::fail ("Insufficient disk space to finalize '" + destination.getFileName() + "': "
                                       + juce::File::descriptionOfSizeInBytes (free) + " free, ~"
                                       + juce::File::descriptionOfSizeInBytes (required) + " required (5% safety margin).");

        atomicAudioFsyncPath (staging, false);

        if (::rename (staging.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
            return juce::Result::fail ("Failed to finalize '" + destination.getFileName() + "': could not atomically replace destination "
                                       "(original output preserved). Source: " + atomicAudioQuoted (staging)
                                       + ", destination: " + atomicAudioQuoted (destination) + ". ("
                                       + juce::String (std::strerror (errno)) + ")");

        atomicAudioFsyncPath (destination.getParentDirectory(), true);
        committed = true;
        staging = juce::File();
        releaseSidecar();
        return juce::Result::ok();
    }

    ~State()
    {
        if (! committed)
        {
            writer.reset();
            if (staging.existsAsFile())
                staging.deleteFile();
        }
        releaseSidecar();
        // the registration unregisters the token as it goes
    }
};

//==============================================================================
AtomicAudioFileWriter::AtomicAudioFileWriter (Options options)
    : state (std::make_unique<State>())
{
    state->open (options);
}

AtomicAudioFileWriter::~AtomicAudioFileWriter() = default;
AtomicAudioFileWriter::AtomicAudioFileWriter (AtomicAudioFileWriter&&) noexcept = default;
AtomicAudioFileWriter& AtomicAudioFileWriter::operator= (AtomicAudioFileWriter&&) noexcept = default;

bool AtomicAudioFileWriter::isOpen() const noexcept
{
    return state != nullptr && state->writer != nullptr && ! state->committed;
}

juce::String AtomicAudioFileWriter::getError() const
{
    return state != nullptr ? state->error : juce::String();
}

juce::AudioFormatWriter* AtomicAudioFileWriter::getWriter() const noexcept
{
    return isOpen() ? state->writer.get() : nullptr;
}

juce::File AtomicAudioFileWriter::getStagingFile() const
{
    return state != nullptr ? state->staging : juce::File();
}

juce::Result AtomicAudioFileWriter::commit()
{
    // A moved-from writer counts as committed.
    if (state == nullptr)
        return juce::Result::fail ("AtomicAudioFileWriter: commit called twice on the same writer");
    return state->commit();
}

bool AtomicAudioFileWriter::checkOutputDirectoryUnchanged (const juce::File& destination, const juce::String& expectedFolder, juce::String& error)
{
    if (expectedFolder.isEmpty())
        return true;

    auto resolved = canonicalisePath (destination.getParentDirectory());
    if (resolved.isEmpty())
        resolved = destination.getParentDirectory().getFullPathName();
    if (resolved.isNotEmpty() && resolved == expectedFolder)
        return true;

    error = "Output directory changed after security validation: expected='" + expectedFolder + "' actual='" + resolved + "'";
    return false;
}

bool AtomicAudioFileWriter::writeTextFileAtomically (const juce::File& target, const juce::String& text)
{
    if (target.getFullPathName().isEmpty())
        return false;

    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto temp = target.getSiblingFile (".bsc-" + atomicAudioToken (12) + ".tmp");
        const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            if (errno == EEXIST) continue;
            return false;
        }
        ::close (fd);

        bool written = false;
        {
            juce::FileOutputStream out (temp, 16384);
            if (out.openedOk())
            {
                out.setPosition (0);
                out.truncate();
                written = out.writeText (text.replace ("\r\n", "\n").replace ("\n", "\r\n"), false, false, nullptr);
                out.flush();
                written = written && out.getStatus().wasOk();
            }
        }
        if (written && ::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;
        temp.deleteFile();
        return false;
    }
    return false;
}

juce::Result AtomicAudioFileWriter::write (const juce::File& destination, const Format& format, const WriteFrames& writeFrames)
{
    auto* audioFormat = findAudioFormatForFile (destination.getFileExtension());
    if (audioFormat == nullptr || ! isWriterCapableExtension (destination.getFileExtension()))
        return juce::Result::fail ("No writer for the output format of " + destination.getFullPathName());

    Options options;
    options.destination = destination;
    options.format = audioFormat;
    options.sampleRate = format.sampleRate;
    options.numChannels = format.numChannels;
    options.bitsPerSample = format.bitsPerSample;
    options.metadata = format.metadata;
    options.qualityOptionIndex = format.qualityOptionIndex;

    AtomicAudioFileWriter writer (std::move (options));
    if (! writer.isOpen())
        return juce::Result::fail (writer.getError());

    try
    {
        if (! writeFrames (*writer.getWriter()))
            return juce::Result::fail ("Writing the audio was abandoned: " + destination.getFullPathName());
    }
    catch (const std::exception& e)
    {
        return juce::Result::fail (juce::String ("Writing the audio failed (") + e.what() + "): " + destination.getFullPathName());
    }
    catch (...)
    {
        return juce::Result::fail ("Writing the audio failed: " + destination.getFullPathName());
    }

    return writer.commit();
}

juce::String AtomicAudioFileWriter::stagingPrefixFor (const juce::File& destination)
{
    return destination.getFileName() + ".part-";
}

} // namespace sorvel
