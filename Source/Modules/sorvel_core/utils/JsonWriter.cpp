#include "JsonWriter.h"

#include <cmath>

namespace sorvel::json
{
namespace
{
constexpr int indentSize = 2;

/** Drops trailing zeros after the point (keeping one digit) and leading zeros
    of an exponent, as the number formatter of the framework's writer does. */
juce::String trimFloatText (const juce::String& input)
{
    auto text = input;
    juce::String exponent;

    const int e = text.indexOfAnyOf ("eE");
    if (e >= 0)
    {
        exponent = text.substring (e + 1);
        text = text.substring (0, e);

        juce::String sign;
        if (exponent.startsWithChar ('-'))
        {
            sign = "-";
            exponent = exponent.substring (1);
        }
        else if (exponent.startsWithChar ('+'))
        {
            exponent = exponent.substring (1);
        }

        exponent = exponent.trimCharactersAtStart ("0");
        exponent = exponent.isEmpty() ? juce::String() : "e" + sign + exponent;
    }

    if (text.containsChar ('.'))
    {
        text = text.trimCharactersAtEnd ("0");
        if (text.endsWithChar ('.'))
            text << "0";
    }

    return text + exponent;
}

/** The decimals the formatter uses for a value of that size when the caller gives no limit. */
int defaultDecimalPlaces (double absValue)
{
    if (absValue < 1.0)
    {
        if (absValue >= 1.0e-3)
        {
            if (absValue >= 1.0e-1) return 16;
            if (absValue >= 1.0e-2) return 17;
            return 18;
        }
        return absValue >= 1.0e-4 ? 19 : 20;
    }

    if (absValue < 1.0e3)
    {
        if (absValue < 1.0e1) return 15;
        if (absValue < 1.0e2) return 14;
        return 13;
    }

    if (absValue < 1.0e4) return 12;
    if (absValue < 1.0e5) return 11;
    return 10;
}

void writeEscapedChar (juce::OutputStream& out, juce::juce_wchar c)
{
    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
}

void writeString (juce::OutputStream& out, const juce::String& text)
{
    for (auto p = text.getCharPointer();;)
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case 0:    return;
            case '\"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b";  break;
            case '\f': out << "\\f";  break;
            case '\t': out << "\\t";  break;
            case '\r': out << "\\r";  break;
            case '\n': out << "\\n";  break;
            default:
                if (c < 32)
                    writeEscapedChar (out, c);
                else if (c < 128)
                    out << (char) c;
                else
                    out << juce::String::charToString (c);   // the stream writes UTF-8
                break;
        }
    }
}

void writeSpaces (juce::OutputStream& out, int count)
{
    out.writeRepeatedByte (' ', (size_t) count);
}

void writeSeparator (juce::OutputStream& out, Spacing spacing)
{
    switch (spacing)
    {
        case Spacing::none:       out << ','; break;
        case Spacing::singleLine: out << ", "; break;
        case Spacing::multiLine:  out << ',' << juce::newLine; break;
    }
}

void write (juce::OutputStream& out, const juce::var& v, int indent, Spacing spacing, int places);

void writeArray (juce::OutputStream& out, const juce::Array<juce::var>& array, int indent, Spacing spacing, int places)
{
    out << '[';

    if (! array.isEmpty())
    {
        if (spacing == Spacing::multiLine)
            out << juce::newLine;

        for (int i = 0; i < array.size(); ++i)
        {
            if (spacing == Spacing::multiLine)
                writeSpaces (out, indent + indentSize);

            write (out, array.getReference (i), indent + indentSize, spacing, places);

            if (i < array.size() - 1)
                writeSeparator (out, spacing);
            else if (spacing == Spacing::multiLine)
                out << juce::newLine;
        }

        if (spacing == Spacing::multiLine)
            writeSpaces (out, indent);
    }

    out << ']';
}

void writeObject (juce::OutputStream& out, const juce::NamedValueSet& properties, int indent, Spacing spacing, int places)
{
    out << '{';
    if (spacing == Spacing::multiLine)
        out << juce::newLine;

    const int count = properties.size();
    for (int i = 0; i < count; ++i)
    {
        if (spacing == Spacing::multiLine)
            writeSpaces (out, indent + indentSize);

        out << '"';
        writeString (out, properties.getName (i).toString());
        out << "\":";
        if (spacing != Spacing::none)
            out << ' ';

        write (out, *properties.getVarPointerAt (i), indent + indentSize, spacing, places);

        if (i < count - 1)
            writeSeparator (out, spacing);
        else if (spacing == Spacing::multiLine)
            out << juce::newLine;
    }

    if (spacing == Spacing::multiLine)
        writeSpaces (out, indent);

    out << '}';
}

void write (juce::OutputStream& out, const juce::var& v, int indent, Spacing spacing, int places)
{
    if (v.isString())
    {
        out << '"';
        writeString (out, v.toString());
        out << '"';
    }
    else if (v.isVoid())
    {
        out << "null";
    }
    else if (v.isUndefined())
    {
        out << "undefined";
    }
    else if (v.isBool())
    {
        out << (static_cast<bool> (v) ? "true" : "false");
    }
    else if (v.isDouble())
    {
        const auto d = static_cast<double> (v);
        out << (std::isfinite (d) ? formatDouble (d, places) : juce::String ("null"));
    }
    else if (v.isArray())
    {
        writeArray (out, *v.getArray(), indent, spacing, places);
    }
    else if (auto* object = v.getDynamicObject())
    {
        writeObject (out, object->getProperties(), indent, spacing, places);
    }
    else
    {
        // Methods, binary blocks and foreign objects have no JSON form; their
        // text stands in, as in the framework's writer.
        out << v.toString();
    }
}
} // namespace

juce::String formatDouble (double value, int maxDecimalPlaces)
{
    const auto absValue = std::abs (value);
    const int places = maxDecimalPlaces > 0 ? maxDecimalPlaces : 15;

    if (absValue >= 1.0e6 || absValue <= 1.0e-5)
        return trimFloatText (juce::String (value, places, true));

    const int whole = (int) value;
    if ((double) whole == value)
        return juce::String (value, 1);

    const int decimals = maxDecimalPlaces > 0 ? maxDecimalPlaces : defaultDecimalPlaces (absValue);
    return trimFloatText (juce::String (value, decimals));
}

void writeToStream (juce::OutputStream& out, const juce::var& value, Spacing spacing, int maxDecimalPlaces)
{
    write (out, value, 0, spacing, maxDecimalPlaces);
}

juce::String toString (const juce::var& value, Spacing spacing, int maxDecimalPlaces)
{
    juce::MemoryOutputStream out (1024);
    writeToStream (out, value, spacing, maxDecimalPlaces);
    return out.toUTF8();
}

juce::String escapeString (const juce::String& text)
{
    juce::MemoryOutputStream out;
    writeString (out, text);
    return out.toUTF8();
}

} // namespace sorvel::json
