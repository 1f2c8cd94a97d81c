#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace sorvel::library
{

/** The library's error line: an ERROR line of the component, written at most
    once a minute per component and tag (the key is component + ":" + tag). */
void throttledErrorLog (const juce::String& component, const juce::String& tag, const juce::String& message);

/** The library's INFO line: written only when verbose logging is on. */
void libraryInfoLog (const juce::String& component, const juce::String& message);

/** Current time in milliseconds since the Unix epoch, the library's time stamp. */
juce::int64 libraryNowMs();

/** Replaces the clock behind libraryNowMs (tests); an empty function brings
    back the system clock. Any thread; the clock is called under a lock. */
void setLibraryClock (std::function<juce::int64()> clock);

} // namespace sorvel::library
