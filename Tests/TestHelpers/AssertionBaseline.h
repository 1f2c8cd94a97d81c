#pragma once

#include <sorvel_core/utils/AssertionSink.h>
#include <vector>

namespace sorvel::tests
{

/** A source location of a framework assertion: file name and line. */
using AssertionLocation = sorvel::AssertionSink::CapturedAssertion;

/** The framework assertion sites known to fire harmlessly while the
    built-in suites run; every suite tolerates them. A constant table; safe
    to read from any thread. */
struct AssertionBaseline
{
    /** True when an entry has exactly this line and this file name ignoring
        letter case. The file is compared without folder and extension, so
        "juce_String.cpp" and "juce_String" are the same site. */
    static bool isBaselined (const juce::String& file, int line);

    /** The entries: framework file name with extension, and line. */
    static std::vector<AssertionLocation> getEntries();
};

/** The assertions the sink has recorded so far, in order, minus the
    baselined sites and the suite's own expected ones (same line, file equal
    ignoring letter case). The sink keeps its records. */
std::vector<AssertionLocation> collectUnexpectedAssertions (const sorvel::AssertionSink& sink,
                                                           const std::vector<AssertionLocation>& expected);

} // namespace sorvel::tests
