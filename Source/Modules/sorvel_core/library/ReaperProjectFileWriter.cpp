#include "ReaperProjectFileWriter.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace sorvel::library
{
namespace
{
/** Fixed-point with the given decimals, independent of the process locale. */
juce::String rppFixed (double value, int decimals)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << std::fixed << std::setprecision (decimals) << value;
    return juce::String (out.str());
}

juce::String rppSampleRateText (double rate)
{
    if (rate >= (double) std::numeric_limits<juce::int32>::min() && rate <= (double) std::numeric_limits<juce::int32>::max()
        && rate == (double) (juce::int32) rate)
        return juce::String ((juce::int32) rate);

    return rppFixed (rate, 6);
}
} // namespace

juce::String rppQuote (const juce::String& text)
{
    const auto flat = text.replace ("\r", " ").replace ("\n", " ");

    if (! flat.containsChar ('"'))
        return "\"" + flat + "\"";

    if (! flat.containsChar ('\''))
        return "'" + flat + "'";

    if (! flat.containsChar ('`'))
        return "`" + flat + "`";

    return "\"" + flat.removeCharacters ("\"") + "\"";
}

bool rppKeepsTextIntact (const juce::String& text)
{
    if (text.containsChar ('\r') || text.containsChar ('\n'))
        return false;

    return ! (text.containsChar ('"') && text.containsChar ('\'') && text.containsChar ('`'));
}

juce::String buildRpp (const RppProject& project)
{
    juce::String text;
    text << "<REAPER_PROJECT 0.1 \"7.0\" 0\n"
         << "  SAMPLERATE " << rppSampleRateText (project.sampleRate) << " 0 0\n"
         << "  <TRACK\n"
         << "    NAME " << rppQuote (project.trackName) << "\n";

    for (auto& item : project.items)
    {
        text << "    <ITEM\n"
             << "      POSITION " << rppFixed (item.position, 12) << "\n"
             << "      LENGTH " << rppFixed (item.length, 12) << "\n"
             << "      NAME " << rppQuote (item.name) << "\n"
             << "      SOFFS 0\n"
             << "      PLAYRATE 1 1 0 -1 0 0.0025\n"
             << "      CHANMODE 0\n"
             << "      <SOURCE WAVE\n"
             << "        FILE " << rppQuote (item.file.getFullPathName()) << "\n"
             << "      >\n"
             << "    >\n";
    }

    text << "  >\n"
         << ">\n";
    return text;
}

juce::Result writeRpp (const juce::File& destination, const RppProject& project)
{
    if (destination.getFullPathName().isEmpty())
        return juce::Result::fail ("writeRpp: destination path is empty");

    for (auto& item : project.items)
        if (! rppKeepsTextIntact (item.file.getFullPathName()))
            return juce::Result::fail ("writeRpp: file path cannot be quoted: " + item.file.getFullPathName());

    const auto parent = destination.getParentDirectory();
    if (! parent.isDirectory())
        if (auto created = parent.createDirectory(); created.failed())
            return juce::Result::fail ("writeRpp: cannot create parent directory: " + created.getErrorMessage());

    const auto text = buildRpp (project);
    juce::TemporaryFile temp (destination); // its destructor removes the temporary file on every path


    {
        juce::FileOutputStream out (temp.getFile(), 16384);

        if (! out.openedOk())
            return juce::Result::fail ("writeRpp: cannot open temp file for writing: " + temp.getFile().getFullPathName());

        if (! out.writeText (text, false, false, "\n"))
            return juce::Result::fail ("writeRpp: failed writing .rpp text");

        out.flush();

        if (out.getStatus().failed())
            return juce::Result::fail ("writeRpp: failed flushing .rpp text: " + out.getStatus().getErrorMessage());
    }

    // The framework's replace would delete an empty folder standing there; a
    // folder is never ours to remove.
    if (destination.isDirectory() || ! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("writeRpp: failed to move temp .rpp into place: " + destination.getFullPathName());

    return juce::Result::ok();
}

} // namespace sorvel::library
