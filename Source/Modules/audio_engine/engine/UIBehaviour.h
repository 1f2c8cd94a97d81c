#pragma once

#include <juce_core/juce_core.h>

namespace audioengine
{

class ThreadPoolJobWithProgress;

/**
    How the engine talks to a user. The defaults assume no user: messages go to
    the log, questions get the cautious answer, and tasks run on the calling
    thread. Applications with a GUI override these.
*/
class UIBehaviour
{
public:
    virtual ~UIBehaviour() = default;

    virtual void showWarningAlert (const juce::String& title, const juce::String& message);
    virtual bool showOkCancelAlertBox (const juce::String& title, const juce::String& message,
                                       const juce::String& ok = {}, const juce::String& cancel = {});
    virtual int showYesNoCancelAlertBox (const juce::String& title, const juce::String& message,
                                         const juce::String& yes = {}, const juce::String& no = {},
                                         const juce::String& cancel = {});
    virtual void showWarningMessage (const juce::String& message);
    virtual void showInfoMessage (const juce::String& message);

    /** Runs the job on the calling thread until it reports that it has finished. */
    virtual void runTaskWithProgressBar (ThreadPoolJobWithProgress& job);
};

} // namespace audioengine
