#pragma once

#include <sorvel_core/utils/OrphanedTempSweeper.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace sorvel
{

/** The 32-bit float WAV file that holds the first pass of a two-pass render
    beside its destination: "<destination stem>.rtmp-<32 hex>.wav", guarded
    for the orphan sweeper by a locked "<scratch name>.lock" sidecar in the
    render lock format, the identifier registered as an active render, and
    the folder recorded in the scratch-folder registry. All three exist
    before the scratch file does, so a sweep at any moment sees either no
    scratch file or one whose owner is alive.

    The destructor removes the scratch file (unless release() kept it), the
    sidecar, the lock, the folder record and the registration. Failures are
    reported only through getError(). One object belongs to one render job. */
class RenderScratchFile
{
public:
    /** Opens the scratch file for writing; wavFormat is not owned and must outlive this. */
    RenderScratchFile (const juce::File& destination, juce::AudioFormat& wavFormat, double sampleRate, int numChannels,
                       juce::int64 maxRenderDurationMs);
    ~RenderScratchFile();

    /** Null when opening failed or after closeWriter(). */
    juce::AudioFormatWriter* getWriter() const noexcept { return writer.get(); }
    /** Empty when the file is ready for writing. */
    const juce::String& getError() const noexcept { return error; }
    const juce::File& getScratchFile() const noexcept { return scratch; }
    const juce::File& getSidecarFile() const noexcept { return sidecar; }
    /** The identifier in the scratch file's name (the registered one). */
    const juce::String& getIdentifier() const noexcept { return identifier; }

    /** Finishes the WAV header and closes the file (between the passes). */
    void closeWriter();
    /** A reader of the scratch file, owned by the caller; null when it cannot be read. */
    std::unique_ptr<juce::AudioFormatReader> createReader() const;
    /** Keeps the scratch file past destruction; sidecar, lock, folder record
        and registration are still removed. */
    void release() noexcept { kept = true; }
    bool isReleased() const noexcept { return kept; }

    /** Tests only: called after the sidecar is locked and the identifier
        registered, before the scratch file is created. Empty by default. */
    static std::function<void (const RenderScratchFile&)> afterReserveBeforeCreateHook;

private:
    bool writeLockedSidecar (juce::int64 maxRenderDurationMs);

    juce::AudioFormat& format;
    juce::File scratch, sidecar, scratchFolder;
    juce::String identifier, error;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    OrphanedTempSweeper::ActiveRegistration registration;
    int lockFd = -1;
    bool createdScratch = false;
    bool kept = false;

    JUCE_DECLARE_NON_COPYABLE (RenderScratchFile)
};

} // namespace sorvel
