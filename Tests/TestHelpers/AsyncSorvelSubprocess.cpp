#include "AsyncSorvelSubprocess.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sorvel::tests
{

namespace
{
/** Switches of the current test run that must not leak into a child: the
    child decides its own mode from its command line. */
const juce::StringArray& subprocessScrubbedVariables()
{
    static const juce::StringArray names { "SORVEL_GUI_ONLY", "SORVEL_ENABLE_UI_TESTS", "SORVEL_HEADLESS_ONLY",
        "SORVEL_HEADLESS", "SORVEL_HEADLESS_REQUESTED", "SORVEL_FORCE_HEADLESS_TESTS", "SORVEL_RUN_UNITTESTS",
        "SORVEL_LIST_TESTS", "SORVEL_TEST_FILTER", "SORVEL_REQUESTED_TEST_FILTER", "SORVEL_TEST_NAME_EXACT",
        "SORVEL_REQUIRE_EXECUTED_TESTS", "SORVEL_TEST_FAST_EXIT", "CI", "SORVEL_ABORT_ON_TEST_TIMEOUT",
        "SORVEL_TEST_TIMEOUT_MS", "SORVEL_TEST_TIMEOUT_LOG", "SORVEL_JUNIT_OUTPUT_DIR", "SORVEL_LEAK_GUARD_REPORT",
        "SORVEL_TEST_SEED", "SORVEL_HARNESS_PROBE_SUITES", "SORVEL_PARALLEL_JOB", "SORVEL_TEST_JOB_ID",
        "SORVEL_TEST_SANDBOX_ROOT", "SORVEL_CLI_TEST_MARKERS", "SORVEL_KEEP_TEST_ARTIFACTS", "SORVEL_REGENERATE_GOLDENS" };
    return names;
}

} // namespace

/** A /proc file's text (their size reads as 0, so the framework's whole-file
    read returns nothing). */
juce::String readProcTextFile (const juce::String& path)
{
    std::ifstream in (path.toStdString());
    std::stringstream text;
    text << in.rdbuf();
    return juce::String (text.str());
}

namespace
{
void subprocessSleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}
} // namespace

struct AsyncSorvelSubprocess::Impl
{
    pid_t pid = 0;
    bool started = false;
    bool ended = false;
    int outFd = -1, errFd = -1;
    std::thread reader;
    std::atomic<bool> stopReader { false };
    std::mutex statusMutex;
    mutable std::mutex outputMutex;
    juce::MemoryOutputStream combined, out, err;

    void append (int stream, const char* data, size_t n)
    {
        const std::lock_guard<std::mutex> guard (outputMutex);
        combined.write (data, n);
        (stream == 0 ? out : err).write (data, n);
    }

    void readLoop()
    {
        pollfd fds[2] = { { outFd, POLLIN, 0 }, { errFd, POLLIN, 0 } };
        int open = 2;
        while (open > 0)
        {
            const bool draining = stopReader.load();
            const int ready = ::poll (fds, 2, draining ? 0 : 50);
            if (ready <= 0)
            {
                if (draining)
                    break;
                continue;
            }
            for (int i = 0; i < 2; ++i)
            {
                if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                char buffer[4096];
                const auto n = ::read (fds[i].fd, buffer, sizeof (buffer));
                if (n > 0)
                    append (i, buffer, (size_t) n);
                else
                {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }

    void stopReading()
    {
        stopReader.store (true);
        if (reader.joinable())
            reader.join();
        for (int* fd : { &outFd, &errFd })
            if (*fd >= 0)
            {
                ::close (*fd);
                *fd = -1;
            }
    }
};

AsyncSorvelSubprocess::AsyncSorvelSubprocess() : impl (std::make_unique<Impl>()) {}

AsyncSorvelSubprocess::~AsyncSorvelSubprocess()
{
    if (impl->started && ! impl->ended)
    {
        forceKill();
        waitForExit (5000);
        if (! impl->ended)
        {
            int status = 0;
            ::waitpid (impl->pid, &status, 0);
            impl->ended = true;
        }
    }
    impl->stopReading();
}

AsyncSorvelSubprocess::Environment AsyncSorvelSubprocess::buildChildEnvironment (const Environment& extra)
{
    Environment env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const auto entry = juce::String (juce::CharPointer_UTF8 (*e));
        const auto name = entry.upToFirstOccurrenceOf ("=", false, false);
        if (name.isNotEmpty() && ! subprocessScrubbedVariables().contains (name))
            env[name] = entry.fromFirstOccurrenceOf ("=", false, false);
    }
    for (auto& [name, value] : extra)
        env[name] = value;
    return env;
}

bool AsyncSorvelSubprocess::start (const juce::StringArray& args, const Environment& extra)
{
    return startWithEnvironment (args, extra, {});
}

bool AsyncSorvelSubprocess::startWithEnvironment (const juce::StringArray& args, const Environment& extra, const juce::File& workingDirectory)
{
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    if (! exe.existsAsFile())
        return false;
    return startProgram (exe.getFullPathName(), args, extra, workingDirectory);
}

bool AsyncSorvelSubprocess::startProgram (const juce::String& program, const juce::StringArray& args,
                                          const Environment& extra, const juce::File& workingDirectory)
{
    if (impl->started)
        return false; // one child per object
    if (workingDirectory != juce::File() && ! workingDirectory.isDirectory())
        return false;

    std::vector<std::string> envStrings;
    for (auto& [name, value] : buildChildEnvironment (extra))
        envStrings.push_back ((name + "=" + value).toStdString());
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    std::vector<std::string> argStrings { program.toStdString() };
    for (auto& a : args)
        argStrings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : argStrings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    int outPipe[2], errPipe[2];
    if (::pipe2 (outPipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2 (errPipe, O_CLOEXEC) != 0)
    {
        ::close (outPipe[0]);
        ::close (outPipe[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto folder = workingDirectory.getFullPathName().toStdString();
    if (workingDirectory != juce::File())
        posix_spawn_file_actions_addchdir_np (&actions, folder.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup (&attributes, 0);
    sigset_t defaults, none;
    sigemptyset (&defaults);
    for (int s : { SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, SIGABRT })
        sigaddset (&defaults, s);
    sigemptyset (&none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setsigmask (&attributes, &none);

    pid_t pid = 0;
    const bool spawned = ::posix_spawnp (&pid, argStrings[0].c_str(), &actions, &attributes, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (outPipe[1]);
    ::close (errPipe[1]);

    if (! spawned)
    {
        ::close (outPipe[0]);
        ::close (errPipe[0]);
        return false;
    }

    impl->pid = pid;
    impl->outFd = outPipe[0];
    impl->errFd = errPipe[0];
    impl->started = true;
    impl->reader = std::thread ([this] { impl->readLoop(); });
    return true;
}

bool AsyncSorvelSubprocess::pollEnded (bool block)
{
    const std::lock_guard<std::mutex> guard (impl->statusMutex);
    if (impl->ended)
        return true;
    if (! impl->started)
        return false;

    int status = 0;
    const auto r = ::waitpid (impl->pid, &status, block ? 0 : WNOHANG);
    if (r != impl->pid)
        return false;

    if (WIFSIGNALED (status))
    {
        endedBySignal.store (true);
        exitCode.store (128 + WTERMSIG (status));
    }
    else
    {
        exitCode.store (WEXITSTATUS (status));
    }
    impl->ended = true;
    return true;
}

bool AsyncSorvelSubprocess::waitForExit (int timeoutMs)
{
    if (! impl->started)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! pollEnded (false))
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            if (! pollEnded (false))
                return false;
            break;
        }
        subprocessSleepMs (25);
    }
    impl->stopReading();
    return true;
}

bool AsyncSorvelSubprocess::isRunning()
{
    return impl->started && ! pollEnded (false);
}

juce::String AsyncSorvelSubprocess::collectOutput() const
{
    const std::lock_guard<std::mutex> guard (impl->outputMutex);
    return impl->combined.toUTF8();
}

juce::String AsyncSorvelSubprocess::collectStdout() const
{
    const std::lock_guard<std::mutex> guard (impl->outputMutex);
    return impl->out.toUTF8();
}

juce::String AsyncSorvelSubprocess::collectStderr() const
{
    const std::lock_guard<std::mutex> guard (impl->outputMutex);
    return impl->err.toUTF8();
}

bool AsyncSorvelSubprocess::waitForOutput (const juce::String& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (collectOutput().contains (text))
            return true;
        if (! isRunning())
            return collectOutput().contains (text);
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        subprocessSleepMs (10);
    }
}

bool AsyncSorvelSubprocess::sendInterrupt()
{
    if (! impl->started || impl->ended || impl->pid <= 0)
        return false;
    return ::kill (-impl->pid, SIGINT) == 0;
}

bool AsyncSorvelSubprocess::sendSignal (int signalNumber)
{
    if (! impl->started || impl->ended || impl->pid <= 0)
        return false;
    return ::kill (impl->pid, signalNumber) == 0;
}

bool AsyncSorvelSubprocess::forceKill()
{
    if (! impl->started || impl->ended || impl->pid <= 0)
        return false;
    return ::kill (-impl->pid, SIGKILL) == 0 || ::kill (impl->pid, SIGKILL) == 0;
}

int AsyncSorvelSubprocess::getProcessId() const noexcept
{
    return impl->started ? (int) impl->pid : 0;
}

juce::Array<int> AsyncSorvelSubprocess::getChildProcessIds() const
{
    juce::Array<int> ids;
    if (! impl->started || impl->ended)
        return ids;

    DIR* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return ids;
    while (auto* entry = ::readdir (proc))
    {
        const juce::String name (entry->d_name);
        if (name.isEmpty() || ! name.containsOnly ("0123456789"))
            continue;
        // Field 4 of /proc/<pid>/stat is the parent; the name before it may hold blanks.
        const auto stat = readProcTextFile ("/proc/" + name + "/stat");
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        if (fields.size() > 1 && fields[1].getIntValue() == (int) impl->pid)
            ids.add (name.getIntValue());
    }
    ::closedir (proc);
    return ids;
}

bool AsyncSorvelSubprocess::waitForOutputFile (const juce::File& file, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (file.existsAsFile() && file.getSize() > 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        subprocessSleepMs (10);
    }
}

} // namespace sorvel::tests
