#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace sorvel::platform
{

/** Finds an installed REAPER executable, the digital audio workstation that
    library bins can be committed to. Test code substitutes its own. Not
    thread-safe: one thread at a time (the callers use the message thread). */
class ReaperDetection
{
public:
    virtual ~ReaperDetection() = default;

    /** The executable, or an empty file when none is installed (the normal
        case on most machines, not an error). */
    virtual juce::File findReaperExecutable() = 0;

    /** The search of this platform over the real PATH and install folders. */
    static std::unique_ptr<ReaperDetection> createDefault();
};

/** The Linux search: "reaper" in each folder of PATH in order, then the
    install places (by default /opt/REAPER/reaper and ~/opt/REAPER/reaper).
    A candidate counts only when it is an executable regular file named
    exactly "reaper". The last hit is cached and re-checked before reuse. */
class ReaperDetectionLinux : public ReaperDetection
{
public:
    /** pathVariable: the text of PATH (folders separated by ":"); installPlaces:
        the executables tried after PATH, in order. Both injectable for tests. */
    ReaperDetectionLinux (juce::String pathVariable, juce::Array<juce::File> installPlaces);

    /** The real PATH and the default install places. */
    static std::unique_ptr<ReaperDetectionLinux> fromEnvironment();

    /** /opt/REAPER/reaper, then ~/opt/REAPER/reaper. */
    static juce::Array<juce::File> defaultInstallPlaces();

    /** Executable regular file whose name is exactly "reaper". */
    static bool isValidCandidate (const juce::File& file);

    juce::File findReaperExecutable() override;

private:
    juce::String pathVariable;
    juce::Array<juce::File> installPlaces;
    juce::File cached;
};

} // namespace sorvel::platform
