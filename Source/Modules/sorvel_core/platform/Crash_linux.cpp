#include "Crash.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace sorvel::platform
{

namespace
{
//==============================================================================
// Fixed storage: everything a fault handler reads is set up before any fault.
constexpr int crashMaxFrames = 62;
constexpr int crashFatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr std::uint32_t crashAbortCode = 0x2FFFFFFEu;

std::mutex crashMarkerMutex;               // acquire/release only, never at fault time
int crashMarkerDescriptor = -1;
char crashMarkerPath[4096] = {};
std::atomic<int> crashRecordEntryFlag { 0 };
char crashVersionText[64] = "unknown";
std::atomic<long long> crashInstallTime { 0 };
std::atomic<bool> crashFaultHandlersInstalled { false };
struct sigaction crashPreviousActions[sizeof (crashFatalSignals) / sizeof (int)] {};
std::terminate_handler crashPreviousTerminate = nullptr;
alignas (16) char crashAlternateStack[65536];
void* crashBacktraceBuffer[crashMaxFrames + 8];

//==============================================================================
/** One group of record lines, composed on the stack and written with one
    call. A line that does not fit is cut at the end of the buffer and loses
    its line feed. */
template <int Size>
struct CrashRecordGroup
{
    char text[Size];
    int length = 0;

    void add (const char* s) noexcept
    {
        while (*s != 0 && length < Size)
            text[length++] = *s++;
    }

    void addDecimal (long long value) noexcept
    {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        auto magnitude = negative ? 0ull - (unsigned long long) value : (unsigned long long) value;
        do { digits[n++] = (char) ('0' + magnitude % 10); magnitude /= 10; } while (magnitude != 0);
        if (negative && length < Size)
            text[length++] = '-';
        while (n > 0 && length < Size)
            text[length++] = digits[--n];
    }

    /** Upper-case hexadecimal, at least minDigits digits (0: no padding). */
    void addHex (std::uint64_t value, int minDigits) noexcept
    {
        char digits[16];
        int n = 0;
        do { digits[n++] = "0123456789ABCDEF"[value & 0xF]; value >>= 4; } while (value != 0);
        while (n < minDigits && n < 16)
            digits[n++] = '0';
        while (n > 0 && length < Size)
            text[length++] = digits[--n];
    }

    void endLine() noexcept
    {
        if (length < Size)
            text[length++] = '\n';
    }

    void writeTo (int fd) noexcept
    {
        int done = 0;
        while (done < length)
        {
            const auto n = ::write (fd, text + done, (size_t) (length - done));
            if (n <= 0)
            {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            done += (int) n;
        }
        ::fsync (fd);
    }
};

long long crashNow() noexcept
{
    return (long long) ::time (nullptr);
}

void writeCrashHeader (int fd, std::uint32_t code, int signalNumber) noexcept
{
    CrashRecordGroup<160> g;
    g.add ("SORVEL_CRASH"); g.endLine();
    g.add ("exception:"); g.addHex (code, 0); g.endLine();
    if (signalNumber != 0)
    {
        g.add ("signal:"); g.addDecimal (signalNumber); g.endLine();
    }
    g.add ("pid:"); g.addDecimal ((long long) ::getpid()); g.endLine();
    g.add ("time:"); g.addDecimal (crashNow()); g.endLine();
    g.add ("version:"); g.add (crashVersionText); g.endLine();
    g.writeTo (fd);
}

void writeCrashEnvironment (int fd, const siginfo_t* info, std::uint64_t crashAddress) noexcept
{
    const auto tid = (long long) ::syscall (SYS_gettid);

    CrashRecordGroup<256> g;
    g.add ("arch:x86_64"); g.endLine();
    if (crashAddress != 0)
    {
        g.add ("crashaddr:"); g.addHex (crashAddress, 16); g.endLine();
    }
    if (info != nullptr)
    {
        if (info->si_signo == SIGSEGV || info->si_signo == SIGBUS)
        {
            g.add ("faultaddr:"); g.addHex ((std::uint64_t) (std::uintptr_t) info->si_addr, 16); g.endLine();
        }
        g.add ("sigcode:"); g.addDecimal (info->si_code); g.endLine();
    }
    g.add ("thread:"); g.addHex ((std::uint64_t) tid, 0); g.endLine();

    // The thread's name, read with plain open/read (async-signal-safe).
    CrashRecordGroup<64> path;
    path.add ("/proc/self/task/"); path.addDecimal (tid); path.add ("/comm");
    path.text[path.length < 63 ? path.length : 63] = 0;
    const int commFd = ::open (path.text, O_RDONLY | O_CLOEXEC);
    if (commFd >= 0)
    {
        char name[32] = {};
        const auto n = ::read (commFd, name, sizeof (name) - 1);
        ::close (commFd);
        if (n > 0)
        {
            for (int i = 0; i < n; ++i)
                if (name[i] == '\n' || name[i] == '\r')
                    name[i] = 0;
            g.add ("threadname:"); g.add (name); g.endLine();
        }
    }

    if (const auto installed = crashInstallTime.load(); installed > 0)
    {
        g.add ("uptime:"); g.addDecimal (crashNow() - installed); g.endLine();
    }
    g.writeTo (fd);
}

/** The stack group: module of the crash address, then the frames, frame 0
    being the crash address itself; the handler's own frames are dropped. */
void writeCrashStack (int fd, std::uint64_t crashAddress) noexcept
{
    const int captured = ::backtrace (crashBacktraceBuffer, crashMaxFrames + 8);

    int first = 0;
    if (crashAddress != 0)
    {
        first = -1;
        for (int i = 0; i < captured; ++i)
            if ((std::uint64_t) (std::uintptr_t) crashBacktraceBuffer[i] == crashAddress)
            {
                first = i;
                break;
            }
    }

    std::uint64_t frames[crashMaxFrames];
    int count = 0;
    if (first >= 0)
    {
        for (int i = first; i < captured && count < crashMaxFrames; ++i)
            frames[count++] = (std::uint64_t) (std::uintptr_t) crashBacktraceBuffer[i];
    }
    else
    {
        // The unwinder did not pass through the interrupted frame: the crash
        // address first, then what lies below the signal trampoline (frames
        // 0 and 1 are this handler and its caller).
        frames[count++] = crashAddress;
        for (int i = 3; i < captured && count < crashMaxFrames; ++i)
            frames[count++] = (std::uint64_t) (std::uintptr_t) crashBacktraceBuffer[i];
    }

    const auto moduleAddress = crashAddress != 0 ? crashAddress : (count > 0 ? frames[0] : 0);
    Dl_info module {};
    if (moduleAddress != 0 && ::dladdr ((void*) (std::uintptr_t) moduleAddress, &module) != 0)
    {
        CrashRecordGroup<300> m;
        if (module.dli_fname != nullptr && module.dli_fname[0] != 0)
        {
            const char* name = module.dli_fname;
            for (const char* p = module.dli_fname; *p != 0; ++p)
                if (*p == '/')
                    name = p + 1;
            m.add ("module:"); m.add (name); m.endLine();
        }
        m.add ("modulebase:"); m.addHex ((std::uint64_t) (std::uintptr_t) module.dli_fbase, 16); m.endLine();
        m.writeTo (fd);
    }

    CrashRecordGroup<32> header;
    header.add ("framecount:"); header.addDecimal (count); header.endLine();
    header.writeTo (fd);

    for (int i = 0; i < count; ++i)
    {
        CrashRecordGroup<32> line;
        line.add ("frame:"); line.addHex (frames[i], 16); line.endLine();
        line.writeTo (fd);
    }
}

bool enterCrashPath() noexcept
{
    int expected = 0;
    return crashRecordEntryFlag.compare_exchange_strong (expected, 1) && crashMarkerDescriptor >= 0;
}

void crashSignalHandler (int signalNumber, siginfo_t* info, void* context)
{
    if (enterCrashPath())
    {
        std::uint64_t crashAddress = 0;
        if (context != nullptr)
            crashAddress = (std::uint64_t) static_cast<ucontext_t*> (context)->uc_mcontext.gregs[REG_RIP];

        const int fd = crashMarkerDescriptor;
        writeCrashHeader (fd, signalNumber == SIGABRT ? crashAbortCode : 0u, signalNumber);
        writeCrashEnvironment (fd, info, crashAddress);
        writeCrashStack (fd, crashAddress);
    }

    // Default action, then let the signal end the process as it would have.
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

[[noreturn]] void crashTerminateHandler()
{
    if (enterCrashPath())
    {
        writeCrashHeader (crashMarkerDescriptor, crashAbortCode, 0);
        writeCrashEnvironment (crashMarkerDescriptor, nullptr, 0);
    }
    std::abort();
}

//==============================================================================
int openMarkerRetrying (const char* path) noexcept
{
    int fd;
    do { fd = ::open (path, O_RDWR | O_CREAT | O_CLOEXEC, 0644); } while (fd < 0 && errno == EINTR);
    return fd;
}

/** Opens and locks path; true with fd set when the lock is held and the
    path still names the locked file (it may have been renamed meanwhile). */
enum class MarkerOpen { Held, Busy, Failed };

MarkerOpen openAndLockMarker (const juce::String& path, int& fd)
{
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        fd = openMarkerRetrying (path.toRawUTF8());
        if (fd < 0)
            return MarkerOpen::Failed;

        int locked;
        do { locked = ::flock (fd, LOCK_EX | LOCK_NB); } while (locked != 0 && errno == EINTR);
        if (locked != 0)
        {
            ::close (fd);
            fd = -1;
            return errno == EWOULDBLOCK ? MarkerOpen::Busy : MarkerOpen::Failed;
        }

        struct stat held {}, named {};
        if (::fstat (fd, &held) == 0 && ::stat (path.toRawUTF8(), &named) == 0
            && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return MarkerOpen::Held;

        ::close (fd); // renamed or replaced under us: try the new file
        fd = -1;
    }
    return MarkerOpen::Failed;
}

long long recordPidOf (const juce::File& file)
{
    const auto text = file.loadFileAsString();
    for (auto line : juce::StringArray::fromLines (text))
        if (line.trim().startsWith ("pid:"))
            return line.trim().substring (4).trim().getLargeIntValue();
    return 0;
}

/** The free name for a crashed run's record: ".crash_pending.<pid>", then
    ".crash_pending.<pid>.<n>". */
juce::File keptRecordName (const juce::File& marker, long long pid)
{
    const auto base = marker.getFileName() + "." + juce::String (pid);
    auto candidate = marker.getSiblingFile (base);
    for (int n = 1; candidate.exists() && n < 1000; ++n)
        candidate = marker.getSiblingFile (base + "." + juce::String (n));
    return candidate;
}

void holdMarker (int fd, const juce::File& file)
{
    while (::ftruncate (fd, 0) != 0 && errno == EINTR) {}
    const auto path = file.getFullPathName().toStdString();
    const auto n = std::min (path.size(), sizeof (crashMarkerPath) - 1);
    std::memcpy (crashMarkerPath, path.data(), n);
    crashMarkerPath[n] = 0;
    crashMarkerDescriptor = fd;
}

void crashInterruptNoop() noexcept {}
std::atomic<void (*)() noexcept> crashInterruptCallback { crashInterruptNoop };

void crashInterruptSignalHandler (int)
{
    const int savedErrno = errno;
    crashInterruptCallback.load()();
    errno = savedErrno;
}

//==============================================================================
std::atomic<pid_t> crashStashedThread { 0 };
sem_t crashCaptureDone;
std::atomic<bool> crashCaptureReady { false };
void* crashCaptureBuffer[64];
std::atomic<int> crashCaptureCount { 0 };
constexpr int crashCaptureSignalOffset = 3;

// Who owns crashCaptureBuffer: a capture that gave up must not read it while
// a late handler still writes, and a late handler must not write into the
// next capture's answer.
enum : int { captureIdle = 0, captureRequested = 1, captureWriting = 2 };
std::atomic<int> crashCaptureState { captureIdle };

void crashCaptureSignalHandler (int)
{
    const int savedErrno = errno;
    int expected = captureRequested;
    if (crashCaptureState.compare_exchange_strong (expected, captureWriting))
    {
        crashCaptureCount.store (::backtrace (crashCaptureBuffer, 64));
        ::sem_post (&crashCaptureDone);
    }
    errno = savedErrno;
}

bool crashCaptureWaitUntil (int milliseconds)
{
    timespec deadline {};
    ::clock_gettime (CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (long) (milliseconds % 1000) * 1000 * 1000;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }

    int waited;
    do { waited = ::sem_timedwait (&crashCaptureDone, &deadline); } while (waited != 0 && errno == EINTR);
    return waited == 0;
}
} // namespace

//==============================================================================
juce::File acquirePendingCrashMarker (const juce::File& markerFile)
{
    const std::lock_guard<std::mutex> guard (crashMarkerMutex);

    if (crashMarkerDescriptor >= 0)
        return juce::File (juce::String (juce::CharPointer_UTF8 (crashMarkerPath)));

    markerFile.getParentDirectory().createDirectory();

    for (int round = 0; round < 4; ++round)
    {
        int fd = -1;
        const auto outcome = openAndLockMarker (markerFile.getFullPathName(), fd);

        if (outcome == MarkerOpen::Held)
        {
            struct stat info {};
            if (::fstat (fd, &info) == 0 && info.st_size > 0)
            {
                // A crashed run's record: keep it under its pid, then take a
                // fresh marker.
                const auto kept = keptRecordName (markerFile, recordPidOf (markerFile));
                const bool moved = ::rename (markerFile.getFullPathName().toRawUTF8(), kept.getFullPathName().toRawUTF8()) == 0;
                ::close (fd);
                if (! moved)
                    break;
                continue;
            }
            holdMarker (fd, markerFile);
            return markerFile;
        }

        if (outcome == MarkerOpen::Busy)
            break;
        return {};
    }

    // Another live process holds ".crash_pending": a marker of our own.
    const auto own = markerFile.getSiblingFile (markerFile.getFileName() + "." + juce::String ((int) ::getpid()));
    int fd = -1;
    if (openAndLockMarker (own.getFullPathName(), fd) != MarkerOpen::Held)
        return {};
    holdMarker (fd, own);
    return own;
}

int currentProcessId() noexcept
{
    return (int) ::getpid();
}

juce::File getHeldCrashMarker()
{
    const std::lock_guard<std::mutex> guard (crashMarkerMutex);
    if (crashMarkerDescriptor < 0)
        return {};
    return juce::File (juce::String (juce::CharPointer_UTF8 (crashMarkerPath)));
}

bool isHeldCrashMarker (const juce::File& file)
{
    const auto held = getHeldCrashMarker();
    return held != juce::File() && held == file;
}

void truncateHeldCrashMarker()
{
    const std::lock_guard<std::mutex> guard (crashMarkerMutex);
    if (crashMarkerDescriptor >= 0)
        while (::ftruncate (crashMarkerDescriptor, 0) != 0 && errno == EINTR) {}
}

void releasePendingCrashMarker()
{
    const std::lock_guard<std::mutex> guard (crashMarkerMutex);
    if (crashMarkerDescriptor < 0)
        return;

    struct stat held {}, named {};
    const bool same = ::fstat (crashMarkerDescriptor, &held) == 0 && ::stat (crashMarkerPath, &named) == 0
                      && held.st_ino == named.st_ino && held.st_dev == named.st_dev;

    if (same)
    {
        ::unlink (crashMarkerPath);
    }
    else
    {
        // Something replaced our file at the path. Delete it only when no
        // live process holds it; a held file belongs to its holder.
        const int other = ::open (crashMarkerPath, O_RDONLY | O_CLOEXEC);
        if (other >= 0)
        {
            if (::flock (other, LOCK_EX | LOCK_NB) == 0)
                ::unlink (crashMarkerPath);
            ::close (other);
        }
    }

    const int fd = crashMarkerDescriptor;
    crashMarkerDescriptor = -1;
    crashMarkerPath[0] = 0;
    ::close (fd);
}

std::atomic<int>& crashEntryFlag() noexcept
{
    return crashRecordEntryFlag;
}

void installFaultHandlers (const char* versionText)
{
    bool expected = false;
    if (! crashFaultHandlersInstalled.compare_exchange_strong (expected, true))
        return;

    if (versionText != nullptr)
    {
        size_t n = 0;
        for (; versionText[n] != 0 && n < sizeof (crashVersionText) - 1; ++n)
            crashVersionText[n] = versionText[n];
        crashVersionText[n] = 0;
    }

    crashInstallTime.store (crashNow());

    // Load the unwinder now: its first use allocates.
    void* warmUp[4];
    ::backtrace (warmUp, 4);

    // An alternate stack already set for this thread belongs to someone else
    // (a sanitizer runtime sets one on every thread and unmaps it when the
    // thread ends): keep it, replacing it would hand them our static buffer.
    stack_t current {};
    if (::sigaltstack (nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0)
    {
        stack_t alternate {};
        alternate.ss_sp = crashAlternateStack;
        alternate.ss_size = sizeof (crashAlternateStack);
        ::sigaltstack (&alternate, nullptr);
    }

    for (size_t i = 0; i < sizeof (crashFatalSignals) / sizeof (int); ++i)
    {
        struct sigaction action {};
        action.sa_sigaction = crashSignalHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset (&action.sa_mask);
        ::sigaction (crashFatalSignals[i], &action, &crashPreviousActions[i]);
    }

    crashPreviousTerminate = std::set_terminate (crashTerminateHandler);
}

void uninstallFaultHandlers()
{
    bool expected = true;
    if (! crashFaultHandlersInstalled.compare_exchange_strong (expected, false))
        return;

    for (size_t i = 0; i < sizeof (crashFatalSignals) / sizeof (int); ++i)
        ::sigaction (crashFatalSignals[i], &crashPreviousActions[i], nullptr);

    std::set_terminate (crashPreviousTerminate);
    crashInstallTime.store (0);
    crashRecordEntryFlag.store (0);
}

void installInterruptHandlers (void (*onInterrupt)() noexcept)
{
    crashInterruptCallback.store (onInterrupt != nullptr ? onInterrupt : crashInterruptNoop);

    for (int s : { SIGINT, SIGTERM, SIGHUP })
    {
        struct sigaction action {};
        action.sa_handler = crashInterruptSignalHandler;
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);
        ::sigaction (s, &action, nullptr);
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    ::sigaction (SIGPIPE, &ignore, nullptr);
}

void waitForInterruptSignal (bool (*isInterrupted)() noexcept)
{
    sigset_t interrupts, previous;
    sigemptyset (&interrupts);
    for (int s : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&interrupts, s);

    // Blocked while the flag is tested, atomically unblocked while waiting.
    ::pthread_sigmask (SIG_BLOCK, &interrupts, &previous);
    auto waiting = previous;
    for (int s : { SIGINT, SIGTERM, SIGHUP })
        sigdelset (&waiting, s);

    while (! isInterrupted())
        ::sigsuspend (&waiting);

    ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
}

void stashThreadForStackCapture()
{
    static std::once_flag once;
    std::call_once (once, []
    {
        ::sem_init (&crashCaptureDone, 0, 0);
        void* warmUp[4];
        ::backtrace (warmUp, 4);

        struct sigaction action {};
        action.sa_handler = crashCaptureSignalHandler;
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);
        ::sigaction (SIGRTMIN + crashCaptureSignalOffset, &action, nullptr);
        crashCaptureReady.store (true);
    });

    crashStashedThread.store ((pid_t) ::syscall (SYS_gettid));
}

bool hasStashedThreadForStackCapture() noexcept
{
    return crashStashedThread.load() != 0;
}

int captureStashedThreadStack (std::uint64_t* frames, int maxFrames)
{
    const auto tid = crashStashedThread.load();
    if (tid == 0 || ! crashCaptureReady.load())
        return -1;

    int idle = captureIdle;
    if (! crashCaptureState.compare_exchange_strong (idle, captureRequested))
        return -2; // another capture is under way
    while (::sem_trywait (&crashCaptureDone) == 0) {}

    if (::syscall (SYS_tgkill, ::getpid(), tid, SIGRTMIN + crashCaptureSignalOffset) != 0)
    {
        crashCaptureState.store (captureIdle);
        return -2;
    }

    if (! crashCaptureWaitUntil (500))
    {
        // Withdraw the request; a handler that took it already is writing and
        // answers at once, so its answer is waited for before the buffer is free.
        int requested = captureRequested;
        if (crashCaptureState.compare_exchange_strong (requested, captureIdle) || ! crashCaptureWaitUntil (5000))
            return -2;
    }

    const int captured = crashCaptureCount.load();
    // Frames 0 and 1 are the capture handler and the signal trampoline.
    int n = 0;
    for (int i = 2; i < captured && n < maxFrames; ++i)
        frames[n++] = (std::uint64_t) (std::uintptr_t) crashCaptureBuffer[i];
    crashCaptureState.store (captureIdle);
    return n;
}

} // namespace sorvel::platform
