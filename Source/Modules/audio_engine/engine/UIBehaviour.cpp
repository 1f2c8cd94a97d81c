#include "audio_engine/engine/UIBehaviour.h"
#include "audio_engine/engine/BackgroundJobManager.h"

namespace audioengine
{

void UIBehaviour::showWarningAlert (const juce::String& title, const juce::String& message)
{
    juce::Logger::writeToLog ("Warning: " + title + ": " + message);
}

bool UIBehaviour::showOkCancelAlertBox (const juce::String&, const juce::String&, const juce::String&, const juce::String&)
{
    return false;
}

int UIBehaviour::showYesNoCancelAlertBox (const juce::String&, const juce::String&, const juce::String&,
                                          const juce::String&, const juce::String&)
{
    return 0;
}

void UIBehaviour::showWarningMessage (const juce::String& message)
{
    juce::Logger::writeToLog ("Warning: " + message);
}

void UIBehaviour::showInfoMessage (const juce::String& message)
{
    juce::Logger::writeToLog (message);
}

void UIBehaviour::runTaskWithProgressBar (ThreadPoolJobWithProgress& job)
{
    while (job.runJob() == juce::ThreadPoolJob::jobNeedsRunningAgain)
        if (job.shouldExit())
            break;
}

} // namespace audioengine
