#include "ExternalAppLauncher.h"
#include "AppLocator.h"
#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

extern char** environ;

namespace sorvel::platform
{
namespace
{
void postLaunchOutcome (ExternalAppLauncher::Completion onComplete, juce::String error)
{
    if (! onComplete)
        return;

    juce::MessageManager::callAsync ([callback = std::move (onComplete), text = std::move (error)] { callback (text); });
}

/** Starts the program with the document as its one argument: an argument
    vector handed to the kernel, never a shell, and none of this process's
    open files. The child's stdio is /dev/null. The error text, empty once the
    program runs (posix_spawn reports a failed exec to the parent). */
juce::String spawnWithDocument (const juce::File& application, const juce::File& document, pid_t& child)
{
    if (! isExecutableFile (application))
        return "ExternalAppLauncher: not an executable file: " + application.getFullPathName();

    std::string program (application.getFullPathName().toStdString());
    std::string argument (document.getFullPathName().toStdString());
    char* argv[] = { program.data(), argument.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    const int rc = posix_spawn (&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);

    if (rc != 0)
        return "ExternalAppLauncher: cannot start " + application.getFullPathName() + ": " + juce::String (std::strerror (rc));

    return {};
}

void reapLaunchedChild (pid_t child)
{
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
}
} // namespace

void ExternalAppLauncher::launchWithDocument (const juce::File& application, const juce::File& document, Completion onComplete)
{
    if (auto& backend = currentBackend())
    {
        backend (application, document, std::move (onComplete));
        return;
    }

    postLaunchOutcome (std::move (onComplete), "ExternalAppLauncher: no backend installed");
}

ExternalAppLauncher::Backend ExternalAppLauncher::setBackend (Backend backend)
{
    auto previous = std::move (currentBackend());
    currentBackend() = std::move (backend);
    return previous;
}

ExternalAppLauncher::Backend& ExternalAppLauncher::currentBackend()
{
    static Backend slot = makeDefaultBackend();
    return slot;
}

ExternalAppLauncher::Backend ExternalAppLauncher::makeDefaultBackend()
{
    return [] (const juce::File& application, const juce::File& document, Completion onComplete)
    {
        auto callback = std::make_shared<Completion> (std::move (onComplete));

        try
        {
            // A plain detached thread: it waits for the program to end (so no
            // zombie stays behind), which may outlast this process's own run.
            std::thread ([application, document, callback]
            {
                pid_t child = -1;
                auto error = spawnWithDocument (application, document, child);
                const bool started = error.isEmpty();
                postLaunchOutcome (std::move (*callback), std::move (error));

                if (started)
                    reapLaunchedChild (child);
            }).detach();
        }
        catch (const std::system_error& e)
        {
            postLaunchOutcome (std::move (*callback), "ExternalAppLauncher: no thread for the launch: " + juce::String (e.what()));
        }
    };
}

} // namespace sorvel::platform
