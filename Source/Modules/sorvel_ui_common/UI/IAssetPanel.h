#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvel::ui
{

/** The library application's asset panel, as the library's controllers see
    it. Controllers keep only a weak reference to the component, so a panel
    that is gone is simply skipped. Message thread only. */
class IAssetPanel : public juce::Component
{
public:
    ~IAssetPanel() override = default;

    /** The library's content changed (a scan ended, a file was added): the
        panel re-runs whatever search it shows. */
    virtual void refreshResults() = 0;

    /** A one-line status for the panel's footer (scan progress and the like). */
    virtual void setStatusText (const juce::String& text) = 0;

    /** Brings the file with this audio_files id into view and selects it,
        when the current results hold it. */
    virtual void revealFile (juce::int64 fileId) = 0;
};

} // namespace sorvel::ui
