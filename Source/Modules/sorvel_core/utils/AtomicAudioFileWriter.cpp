#include "AtomicAudioFileWriter.h"

#include "MetadataPreservationUtility.h"
#include "RenderLockFile.h"
#include "SharedAudioFormatManager.h"
#include <sorvel_core/platform/Files.h>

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
    /** Creates a new, empty staging file next to destination; never opens an existing one. */
    juce::File atomicAudioCreateStaging (const juce::File& destination)
    {
        juce::Random random;
        for (int attempt = 0; attempt < 16; ++attempt)
        {
            auto candidate = destination.getSiblingFile (AtomicAudioFileWriter::stagingPrefixFor (destination)
                                                         + juce::String::toHexString (random.nextInt64()));
            const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0)
            {
                ::close (fd);
                return candidate;
            }
            if (errno != EEXIST)
                break;
        }
        return {};
    }

    /** The ".lock" sidecar that tells the orphaned-file sweeper this staging
        file has a live owner: the record names this process and host, and the
        file stays flock'ed until the write ends. */
    struct AtomicAudioSidecar
    {
        explicit AtomicAudioSidecar (const juce::File& staging)
            : file (staging.getFullPathName() + ".lock")
        {
            RenderLockFile record;
            record.uuid = staging.getFileName().fromLastOccurrenceOf (".part-", false, false);
            record.hostname = platform::hostName();
            record.pid = (int) ::getpid();
            record.startEpochMs = juce::Time::currentTimeMillis();
            record.maxRenderDurationMs = 24LL * 60 * 60 * 1000;

            fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return;
            if (::flock (fd, LOCK_EX | LOCK_NB) != 0) { release(); return; }
            const auto text = record.toText().toStdString();
            held = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
            if (! held) release();
        }

        ~AtomicAudioSidecar() { release(); }

        void release()
        {
            if (fd >= 0)
            {
                file.deleteFile();
                ::close (fd);
                fd = -1;
            }
        }

        juce::File file;
        int fd = -1;
        bool held = false;
    };

    bool atomicAudioFsyncPath (const juce::File& file, bool directory)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::fsync (fd) == 0;
        ::close (fd);
        return ok;
    }
} // namespace

juce::String AtomicAudioFileWriter::stagingPrefixFor (const juce::File& destination)
{
    return "." + destination.getFileName() + ".part-";
}

juce::Result AtomicAudioFileWriter::write (const juce::File& destination, const Format& format, const WriteFrames& writeFrames)
{
    auto* audioFormat = findAudioFormatForFile (destination.getFileExtension());
    if (audioFormat == nullptr || ! isWriterCapableExtension (destination.getFileExtension()))
        return juce::Result::fail ("No writer for the output format of " + destination.getFullPathName());

    const auto folder = destination.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return juce::Result::fail ("Cannot create the output folder " + folder.getFullPathName());

    const auto staging = atomicAudioCreateStaging (destination);
    if (staging == juce::File())
        return juce::Result::fail ("Cannot create a staging file beside " + destination.getFullPathName()
                                   + ": " + juce::String (std::strerror (errno)));

    AtomicAudioSidecar sidecar (staging);

    auto fail = [&] (const juce::String& why)
    {
        sidecar.release();
        staging.deleteFile();
        return juce::Result::fail (why + ": " + destination.getFullPathName());
    };

    {
        auto stream = std::make_unique<juce::FileOutputStream> (staging);
        if (! stream->openedOk())
            return fail ("Cannot open the staging file");

        // The WAV writer would otherwise derive a broadcast-wave ISRC from
        // any RIFF "ISRC" text, valid code or not.
        auto metadata = format.metadata;
        MetadataPreservationUtility::sanitizeIsrcMetadata (metadata);

        std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (
            stream.get(), format.sampleRate, (unsigned int) format.numChannels, format.bitsPerSample,
            metadata, format.qualityOptionIndex));
        if (writer == nullptr)
            return fail ("The output format refused the settings (" + juce::String (format.sampleRate) + " Hz, "
                         + juce::String (format.numChannels) + " channels, " + juce::String (format.bitsPerSample) + " bits)");
        stream.release(); // the writer owns the stream now

        bool ok = false;
        try { ok = writeFrames (*writer); }
        catch (const std::exception& e) { writer.reset(); return fail (juce::String ("Writing the audio failed (") + e.what() + ")"); }
        catch (...) { writer.reset(); return fail ("Writing the audio failed"); }

        if (! ok)
        {
            writer.reset();
            return fail ("Writing the audio was abandoned");
        }
        writer.reset(); // finishes the header and closes the stream
    }

    // Someone else may have removed or emptied the staging file meanwhile;
    // renaming that over the destination would lose the old file for nothing.
    if (! staging.existsAsFile())
        return fail ("The staging file disappeared before the rename");
    if (staging.getSize() == 0)
        return fail ("The encoder produced an empty staging file");

    if (! atomicAudioFsyncPath (staging, false))
        return fail ("Cannot flush the staging file to disk");

    if (::rename (staging.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
        return fail ("Cannot replace the output file (" + juce::String (std::strerror (errno)) + ")");

    atomicAudioFsyncPath (folder, true);
    return juce::Result::ok();
}

} // namespace sorvel
