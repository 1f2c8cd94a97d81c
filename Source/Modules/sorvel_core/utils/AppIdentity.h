#pragma once

#include <juce_core/juce_core.h>

/** The product's identity: the name used for its folders and the name shown
    to users. Both are "Sorvel" unless the process entry sets another identity
    (a second product built from the same code), which it does once at
    start-up before other threads run. */
namespace sorvel
{

/** The product name used in folder names. */
juce::String getProductName();

/** The product name shown in window titles and dialogs. */
juce::String getProductDisplayName();

/** The display name as a zero-terminated UTF-8 string in a fixed buffer, for
    crash handlers: reading it allocates nothing. */
const char* getProductDisplayNameRaw() noexcept;

/** Replaces each name that is non-null and non-empty (at most 255 bytes are
    kept, cut between two UTF-8 characters); a null or empty argument leaves
    that name as it is. Start-up and
    tests only: not synchronised with readers on other threads. */
void setAppIdentity (const char* name, const char* displayName);

/** Both names back to "Sorvel" (tests). */
void resetAppIdentity();

} // namespace sorvel
