#pragma once

#include <juce_core/juce_core.h>
#include <vector>

/** One test case of a JUnit report: one section (beginTest) of a suite. */
struct JunitSectionResult
{
    juce::String name;
    int passes = 0;             ///< not written to the report
    juce::StringArray messages; ///< the runner's failure messages, in order
    int totalFailures = 0;      ///< may exceed the number of messages
    juce::int64 durationMs = 0;
    bool skipped = false;
    juce::String skipReason;
};

/** Builds the JUnit XML text of one suite, one test case at a time. A builder
    serves one suite; all calls on one thread; nothing fails. Values are
    XML-escaped, and characters that XML 1.0 does not allow (most control
    characters) are replaced, so a report is always well-formed. */
class SorvelJunitXmlWriter
{
public:
    void beginSuite (const juce::String& suiteName, const juce::String& className);
    void beginTestCase (const juce::String& caseName);
    void recordFailure (const juce::String& message);
    /** The first call of a case marks it skipped with this reason. */
    void recordSkipped (const juce::String& reason);
    void endTestCase (juce::int64 durationMs);
    /** Wraps the accumulated test cases into the complete document. */
    void endSuite();

    /** The accumulated text; the whole document after endSuite. */
    const juce::String& getXml() const noexcept { return xml; }

    /** Writes the text as UTF-8 (no byte-order mark) with CR LF line ends,
        through a temporary file renamed into place; creates the folder. */
    static bool writeToFile (const juce::String& text, const juce::File& file);

    /** The escaping applied to every attribute value. */
    static juce::String escape (const juce::String& value);

private:
    juce::String xml, suiteName, className, caseName, caseFailureMessage, caseSkipReason;
    int tests = 0, failures = 0, skipped = 0, caseFailures = 0;
    bool caseSkipped = false;
};

/** Writes "<suite name made legal>.xml" (or fileStem when given) into an
    existing folder: one test case per record, in order. False when the
    folder does not exist or the write failed. */
bool emitJunitXmlForSuite (const juce::File& outputFolder, const juce::String& suiteName,
                           const juce::String& className, const std::vector<JunitSectionResult>& results,
                           const juce::String& fileStem = {});
