#pragma once

#include "OrphanedTempSweeper.h"

#include <sorvel_core/platform/Files.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>
#include <memory>

namespace sorvel
{

/** The 32-bit float WAV that holds pass 1 of a two-pass (loudness-
    normalised) render beside its final output,
    "<stem>.rtmp-<32 hex>.wav", with a locked "<scratch>.lock" render lock
    file, the token registered as an active render and the folder recorded
    in the scratch-folder registry, so a crashed render's leftovers are
    reaped by OrphanedTempSweeper and a live one never is. Destroyed, it
    deletes the scratch file (unless released), the lock file and both
    registrations. One object belongs to one render job; failures are
    reported through getError, never thrown. */
class RenderScratchFile
{
public:
    RenderScratchFile (const juce::File& destination, juce::AudioFormat* wavFormat, double sampleRate,
                       int numChannels, juce::int64 maxRenderDurationMs);
    ~RenderScratchFile();

    /** The pass-1 writer; null when not open or after closeWriter. */
    juce::AudioFormatWriter* getWriter() const noexcept { return writer.get(); }
    /** Why the scratch file is not ready; empty when it is. */
    const juce::String& getError() const noexcept { return error; }

    juce::File getScratchFile() const { return scratchFile; }
    juce::File getLockFile() const    { return lockFile; }
    const juce::String& getToken() const noexcept { return token; }

    /** Finishes the WAV header and closes the file (between the passes). */
    void closeWriter();
    /** A reader over the scratch file for pass 2 (owned by the caller), or null. */
    std::unique_ptr<juce::AudioFormatReader> createReader() const;
    /** Keeps the scratch file past destruction; the lock and registrations still go. */
    void release() noexcept { released = true; }

    /** Called, when set, after the lock file is locked and before the
        scratch file exists (tests check that order). Not thread-safe to
        change while renders run. */
    static std::function<void (const RenderScratchFile&)>& afterLockBeforeCreateHook();

private:
    juce::File scratchFile, lockFile, scratchFolder;
    juce::String token, error;
    juce::AudioFormat* format = nullptr;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    OrphanedTempSweeper::ActiveRegistration registration;
    platform::OsAdvisoryLock lock;
    bool lockFileWritten = false;
    bool released = false;

    JUCE_DECLARE_NON_COPYABLE (RenderScratchFile)
};

} // namespace sorvel
