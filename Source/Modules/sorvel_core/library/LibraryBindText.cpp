#include "LibraryBindText.h"
#include <locale>
#include <sstream>

namespace sorvel::library
{

juce::String doubleBindText (double value)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out.precision (17);
    out << value;
    return juce::String (out.str());
}

juce::String integerBindText (juce::int64 value)
{
    return juce::String (value);
}

} // namespace sorvel::library
