#include "AssertionBaseline.h"

namespace sorvel::tests
{

namespace
{
// Framework assertions known to fire harmlessly while the built-in suites
// run, by framework file and line (JUCE 7.0.5). Only framework sites belong
// here: an entry naming a file of this project would hide a fault of ours
// from every suite.
const AssertionLocation entries[] = {
    // String's check for a plain char* text with bytes above 127: a UTF-8
    // literal given as char* (a section name with an ellipsis, a query text
    // with an umlaut) is read as Latin-1. Only the text shown is mangled.
    { "juce_String.cpp", 315 },
};

juce::String siteName (const juce::String& file)
{
    return juce::File::createFileWithoutCheckingPath (file.replaceCharacter ('\\', '/')).getFileNameWithoutExtension();
}
} // namespace

bool AssertionBaseline::isBaselined (const juce::String& file, int line)
{
    const auto name = siteName (file);
    if (name.isEmpty())
        return false;

    for (auto& e : entries)
        if (e.line == line && name.equalsIgnoreCase (siteName (e.file)))
            return true;

    return false;
}

std::vector<AssertionLocation> AssertionBaseline::getEntries()
{
    return { std::begin (entries), std::end (entries) };
}

std::vector<AssertionLocation> collectUnexpectedAssertions (const sorvel::AssertionSink& sink,
                                                           const std::vector<AssertionLocation>& expected)
{
    std::vector<AssertionLocation> result;

    for (auto& a : sink.getCapturedAssertions())
    {
        if (AssertionBaseline::isBaselined (a.file, a.line))
            continue;

        const bool announced = std::any_of (expected.begin(), expected.end(), [&] (const AssertionLocation& e)
        {
            return e.line == a.line && e.file.equalsIgnoreCase (a.file);
        });

        if (! announced)
            result.push_back (a);
    }

    return result;
}

} // namespace sorvel::tests
