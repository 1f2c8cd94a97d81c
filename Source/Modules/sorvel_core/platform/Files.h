#pragma once

#include <juce_core/juce_core.h>
#include <optional>

/** Cross-process file ownership and file-system facts.

    The ownership primitives let several processes of the application share
    scratch folders and the library database: an owner holds a lock on a file
    for as long as it lives, and the operating system drops the lock when the
    owner dies, also when it is killed. */
namespace sorvel::platform
{

/** The answer of OsAdvisoryLock::probe. */
enum class LockProbe : int
{
    Acquired    = 0, ///< the lock could be taken: no live owner holds it
    Held        = 1, ///< a live owner holds the lock
    Unsupported = 2  ///< the file is missing or the probe failed otherwise; leave the file alone
};

/** Marks a file as owned by this process.

    The lock is an exclusive flock() on a descriptor of its own, so two locks
    on one file exclude each other even within one process, and the lock goes
    away with the descriptor (release, destruction, or the process's death).
    It is advisory: it stops our processes, not other programs.

    Each object is used by one thread at a time; it needs no lock of its own. */
class OsAdvisoryLock
{
public:
    OsAdvisoryLock() = default;
    ~OsAdvisoryLock();

    OsAdvisoryLock (OsAdvisoryLock&& other) noexcept;
    OsAdvisoryLock& operator= (OsAdvisoryLock&& other) noexcept;

    /** Releases whatever this lock held, then opens the file for reading and
        writing (creating it when missing) and takes the lock without waiting.
        True when the lock is now held. */
    bool acquire (const juce::File& file);

    /** Releases whatever this lock held, then tells whether someone holds the
        existing file's lock without keeping it: the file is never created and
        no lock stays held afterwards. */
    LockProbe probe (const juce::File& file);

    /** Drops the lock; harmless when nothing is held. */
    void release();

    /** True while a lock is held. */
    bool isHeld() const noexcept { return descriptor >= 0; }

private:
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (OsAdvisoryLock)
};

/** This computer's host name, as the render lock files record it (at most
    127 characters). */
juce::String hostName();

/** True while the process may still run. A host name other than this
    computer's always answers true (its processes cannot be checked from
    here); a process id of 0 or below answers false. */
bool pidAlive (int processId, const juce::String& host);

/** False when the file lies on a network or user-space (FUSE) file system,
    judged at its nearest existing folder; true for local disks, for a null
    file and when the system cannot tell. The override, when set, wins. */
bool isLocalVolume (const juce::File& file);

/** Replaces the answer of isLocalVolume for the whole process (tests); an
    empty optional restores the real query. Thread-safe. */
void setIsLocalVolumeOverride (std::optional<bool> value);

/** The operating system's resolved path of an existing file or folder: links
    followed, "." and ".." applied (realpath). Empty when the path does not
    exist or cannot be resolved. */
juce::String resolveExistingPath (const juce::String& path);

/** True when an existing file carries no write permission bit at all (the
    state version control leaves checked-in files in), or when this process
    may not write it. Even a superuser, who could write anyway, is told the
    file is protected. False for a missing file. */
bool isWriteProtected (const juce::File& file);


} // namespace sorvel::platform
