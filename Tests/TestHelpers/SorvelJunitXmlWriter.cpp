#include "SorvelJunitXmlWriter.h"

namespace
{
bool isXmlChar (juce::juce_wchar c)
{
    return c == 0x9 || c == 0xA || c == 0xD
        || (c >= 0x20 && c <= 0xD7FF)
        || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}
} // namespace

juce::String SorvelJunitXmlWriter::escape (const juce::String& value)
{
    juce::String clean;
    clean.preallocateBytes (value.getNumBytesAsUTF8());
    for (auto p = value.getCharPointer(); ! p.isEmpty(); ++p)
        clean += isXmlChar (*p) ? *p : (juce::juce_wchar) 0xFFFD;

    return clean.replace ("&", "&amp;")
                .replace ("<", "&lt;")
                .replace (">", "&gt;")
                .replace ("\"", "&quot;")
                .replace ("'", "&apos;");
}

void SorvelJunitXmlWriter::beginSuite (const juce::String& suite, const juce::String& klass)
{
    suiteName = suite;
    className = klass;
    tests = failures = skipped = 0;
}

void SorvelJunitXmlWriter::beginTestCase (const juce::String& name)
{
    caseName = name;
    caseFailures = 0;
    caseFailureMessage.clear();
    caseSkipReason.clear();
    caseSkipped = false;
}

void SorvelJunitXmlWriter::recordFailure (const juce::String& message)
{
    ++caseFailures;
    if (caseFailureMessage.isEmpty())
        caseFailureMessage = message;
    else
        caseFailureMessage << "\n" << message;
}

void SorvelJunitXmlWriter::recordSkipped (const juce::String& reason)
{
    if (caseSkipped)
        return;
    caseSkipped = true;
    caseSkipReason = reason;
}

void SorvelJunitXmlWriter::endTestCase (juce::int64 durationMs)
{
    xml << "  <testcase classname=\"" << escape (className) << "\" name=\"" << escape (caseName)
        << "\" time=\"" << juce::String ((double) durationMs / 1000.0, 3) << "\">\n";

    if (caseSkipped)
    {
        if (caseSkipReason.isNotEmpty())
            xml << "    <skipped message=\"" << escape (caseSkipReason) << "\"/>\n";
        else
            xml << "    <skipped/>\n";
    }
    else if (caseFailures > 0)
    {
        xml << "    <failure message=\"" << escape (caseFailureMessage) << "\"/>\n";
    }

    xml << "  </testcase>\n";

    ++tests;
    if (caseSkipped)
        ++skipped;
    else if (caseFailures > 0)
        ++failures;
}

void SorvelJunitXmlWriter::endSuite()
{
    juce::String head;
    head << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<testsuite name=\"" << escape (suiteName) << "\" tests=\"" << tests << "\" failures=\"" << failures
         << "\" skipped=\"" << skipped << "\">\n";
    xml = head + xml + "</testsuite>\n";
}

bool SorvelJunitXmlWriter::writeToFile (const juce::String& text, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithText (text, false, false, "\r\n");
}

bool emitJunitXmlForSuite (const juce::File& outputFolder, const juce::String& suiteName,
                           const juce::String& className, const std::vector<JunitSectionResult>& results,
                           const juce::String& fileStem)
{
    if (! outputFolder.isDirectory())
        return false;

    SorvelJunitXmlWriter writer;
    writer.beginSuite (suiteName, className);

    for (auto& r : results)
    {
        writer.beginTestCase (r.name);
        if (r.skipped)
        {
            writer.recordSkipped (r.skipReason);
        }
        else
        {
            for (auto& m : r.messages)
                writer.recordFailure (m);
            for (int i = r.messages.size(); i < r.totalFailures; ++i)
                writer.recordFailure ("(no message)");
        }
        writer.endTestCase (r.durationMs);
    }

    writer.endSuite();

    const auto stem = juce::File::createLegalFileName (fileStem.isNotEmpty() ? fileStem : suiteName);
    return SorvelJunitXmlWriter::writeToFile (writer.getXml(), outputFolder.getChildFile (stem + ".xml"));
}
