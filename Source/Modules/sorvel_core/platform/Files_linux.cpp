#include "Files.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <cstdlib>
#include <sys/vfs.h>
#include <unistd.h>

namespace sorvel::platform
{

//==============================================================================
OsAdvisoryLock::~OsAdvisoryLock()
{
    release();
}

OsAdvisoryLock::OsAdvisoryLock (OsAdvisoryLock&& other) noexcept
    : descriptor (std::exchange (other.descriptor, -1))
{
}

OsAdvisoryLock& OsAdvisoryLock::operator= (OsAdvisoryLock&& other) noexcept
{
    if (this != &other)
    {
        release();
        descriptor = std::exchange (other.descriptor, -1);
    }

    return *this;
}

static int openRetryingOnSignal (const char* path, int flags)
{
    int fd;
    do { fd = ::open (path, flags, 0644); } while (fd < 0 && errno == EINTR);
    return fd;
}

static int lockRetryingOnSignal (int fd)
{
    int result;
    do { result = ::flock (fd, LOCK_EX | LOCK_NB); } while (result != 0 && errno == EINTR);
    return result;
}

bool OsAdvisoryLock::acquire (const juce::File& file)
{
    release();

    if (file == juce::File())
        return false;

    const int fd = openRetryingOnSignal (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC);

    if (fd < 0)
        return false;

    if (lockRetryingOnSignal (fd) != 0)
    {
        ::close (fd);
        return false;
    }

    descriptor = fd;
    return true;
}

LockProbe OsAdvisoryLock::probe (const juce::File& file)
{
    release();

    if (file == juce::File())
        return LockProbe::Unsupported;

    const int fd = openRetryingOnSignal (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);

    if (fd < 0)
        return LockProbe::Unsupported;

    LockProbe answer;

    if (lockRetryingOnSignal (fd) == 0)
    {
        ::flock (fd, LOCK_UN);
        answer = LockProbe::Acquired;
    }
    else
    {
        answer = (errno == EWOULDBLOCK) ? LockProbe::Held : LockProbe::Unsupported;
    }

    ::close (fd);
    return answer;
}

void OsAdvisoryLock::release()
{
    if (descriptor >= 0)
    {
        // Closing the descriptor drops the flock with it.
        ::close (descriptor);
        descriptor = -1;
    }
}

//==============================================================================
juce::String hostName()
{
    char buffer[256] = {};

    if (::gethostname (buffer, sizeof (buffer) - 1) != 0)
        return {};

    return juce::String::fromUTF8 (buffer).substring (0, 127);
}

bool pidAlive (int processId, const juce::String& host)
{
    if (host != hostName())
        return true;

    // kill() with 0 or a negative id would address process groups.
    if (processId <= 0)
        return false;

    if (::kill (static_cast<pid_t> (processId), 0) == 0)
        return true;

    // EPERM: the process exists but belongs to someone else.
    return errno == EPERM;
}

//==============================================================================
static std::mutex& localVolumeOverrideMutex()
{
    static std::mutex m;
    return m;
}

static std::optional<bool>& localVolumeOverride()
{
    static std::optional<bool> value;
    return value;
}

void setIsLocalVolumeOverride (std::optional<bool> value)
{
    std::lock_guard<std::mutex> lock (localVolumeOverrideMutex());
    localVolumeOverride() = value;
}

static bool isRemoteFileSystemType (unsigned long type)
{
    switch (type)
    {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x73757245UL:  // CODA
        case 0x5346414FUL:  // AFS
        case 0x00C36400UL:  // Ceph
        case 0x01021997UL:  // 9P
        case 0x65735546UL:  // FUSE
            return true;
        default:
            return false;
    }
}

bool isLocalVolume (const juce::File& file)
{
    {
        std::lock_guard<std::mutex> lock (localVolumeOverrideMutex());

        if (localVolumeOverride().has_value())
            return *localVolumeOverride();
    }

    if (file == juce::File())
        return true;

    // The file itself may not exist yet: ask about its nearest existing folder.
    auto probe = file;

    while (! probe.exists())
    {
        auto parent = probe.getParentDirectory();

        if (parent == probe)
            return true;

        probe = parent;
    }

    struct statfs info {};

    if (::statfs (probe.getFullPathName().toRawUTF8(), &info) != 0)
        return true;

    return ! isRemoteFileSystemType (static_cast<unsigned long> (info.f_type));
}

juce::String resolveExistingPath (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    char* resolved = ::realpath (path.toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return {};

    const auto result = juce::String::fromUTF8 (resolved);
    ::free (resolved);
    return result;
}

bool isWriteProtected (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;

    return ::access (file.getFullPathName().toRawUTF8(), W_OK) != 0;
}

} // namespace sorvel::platform
