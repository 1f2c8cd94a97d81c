// The main of the replay programs (fuzz_<target>) built with the normal
// compiler: every file argument, and every file below a folder argument (in
// path order), is fed to the target once, as a libFuzzer binary does with its
// corpus. A crash or an input that runs longer than the limit names the file
// and ends the run with a non-zero exit code.
#include "FuzzSupport.h"
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
/** The input being replayed, for the fault handlers (no allocation there). */
char replayCurrentInput[4096] = "(none)";

void replayWriteText (const char* text)
{
    auto ignored = ::write (STDERR_FILENO, text, std::strlen (text));
    (void) ignored;
}

void replayFaultHandler (int signalNumber)
{
    replayWriteText (signalNumber == SIGALRM ? "\nfuzz replay: HANG (over the time limit) on input " : "\nfuzz replay: CRASH on input ");
    replayWriteText (replayCurrentInput);
    replayWriteText ("\n");
    if (signalNumber == SIGALRM)
        ::_exit (3);
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

void replayInstallFaultHandlers()
{
    // An alternate stack, so a stack overflow (deep nesting) is still named.
    static char alternateStack[1 << 16];
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof (alternateStack);
    ::sigaltstack (&stack, nullptr);

    for (int signalNumber : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM })
    {
        struct sigaction action {};
        action.sa_handler = replayFaultHandler;
        action.sa_flags = SA_ONSTACK;
        ::sigaction (signalNumber, &action, nullptr);
    }
}

/** Seconds one input may take: SORVEL_FUZZ_INPUT_SECONDS, else 60 (the
    fuzzing rule is 10 s; the replay leaves room for slow CI machines). */
unsigned replayInputSeconds()
{
    if (const auto* text = std::getenv ("SORVEL_FUZZ_INPUT_SECONDS"); text != nullptr && std::atoi (text) > 0)
        return (unsigned) std::atoi (text);
    return 60;
}
} // namespace

int main (int argc, char** argv)
{
    replayInstallFaultHandlers();

    juce::Array<juce::File> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File argument (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[i])));
        if (argument.isDirectory())
        {
            auto found = argument.findChildFiles (juce::File::findFiles, true);
            found.sort();
            inputs.addArray (found);
        }
        else if (argument.existsAsFile())
        {
            inputs.add (argument);
        }
        else
        {
            std::fprintf (stderr, "fuzz replay: no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }

    const auto seconds = replayInputSeconds();
    for (const auto& input : inputs)
    {
        juce::MemoryBlock bytes;
        if (! input.loadFileAsData (bytes))
        {
            std::fprintf (stderr, "fuzz replay: cannot read %s\n", input.getFullPathName().toRawUTF8());
            return 2;
        }

        std::strncpy (replayCurrentInput, input.getFullPathName().toRawUTF8(), sizeof (replayCurrentInput) - 1);
        ::alarm (seconds);
        LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
        ::alarm (0);
    }

    std::printf ("fuzz replay: %d input(s) replayed, all returned normally\n", inputs.size());
    return 0;
}
