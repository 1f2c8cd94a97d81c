#pragma once

#include "IAssetPanel.h"

namespace sorvel::ui
{

/** An asset panel that does nothing: for owners without a window (suites,
    command-line runs). Counts refreshes so a caller can see that one came. */
class NullAssetPanel : public IAssetPanel
{
public:
    void refreshResults() override               { ++refreshCount; }
    void setStatusText (const juce::String&) override {}
    void revealFile (juce::int64) override        {}

    int refreshCount = 0;
};

} // namespace sorvel::ui
