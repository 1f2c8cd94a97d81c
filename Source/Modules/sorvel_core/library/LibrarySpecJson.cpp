#include "LibrarySpecJson.h"
#include <sorvel_core/utils/ValueTreeJsonCodec.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <tuple>

namespace sorvel::library::LibrarySpecJson
{
namespace
{
using Sort = LibraryQuerySpec::Sort;

constexpr std::pair<Sort, const char*> kSortTokens[] = {
    { Sort::Relevance, "relevance" }, { Sort::Filename, "filename" }, { Sort::DurationSec, "durationSec" }, { Sort::Lufs, "lufs" },
    { Sort::Mtime, "mtime" }, { Sort::CollectionPosition, "collectionPosition" }, { Sort::SampleRate, "sampleRate" },
    { Sort::Size, "size" }, { Sort::Channels, "channels" }, { Sort::Format, "format" },
};

constexpr std::pair<ConstraintField, const char*> kFieldTokens[] = {
    { ConstraintField::Format, "format" }, { ConstraintField::SampleRate, "sampleRate" }, { ConstraintField::BitDepth, "bitDepth" },
    { ConstraintField::Channels, "channels" }, { ConstraintField::UcsCategory, "ucsCategory" },
    { ConstraintField::UcsSubcategory, "ucsSubcategory" }, { ConstraintField::UcsFxName, "ucsFxName" },
};

std::optional<ConstraintField> fieldFromToken (const juce::String& token)
{
    for (auto& [field, text] : kFieldTokens)
        if (token == text)
            return field;
    return std::nullopt;
}

Sort sortFromToken (const juce::String& token)
{
    for (auto& [sort, text] : kSortTokens)
        if (token == text)
            return sort;
    return Sort::Filename;
}

juce::String write (const LibraryQuerySpec& spec, bool canonical)
{
    auto* object = new juce::DynamicObject();
    const juce::var document (object);

    object->setProperty ("schema_version", 1);
    object->setProperty ("text", spec.text);

    auto formats = spec.formats;
    if (canonical)
        formats.sort (true);
    juce::Array<juce::var> formatList;
    for (auto& f : formats)
        formatList.add (f);
    object->setProperty ("formats", formatList);

    if (spec.sampleRate)     object->setProperty ("sampleRate", *spec.sampleRate);
    if (spec.bitDepth)       object->setProperty ("bitDepth", *spec.bitDepth);
    if (spec.channels)       object->setProperty ("channels", *spec.channels);
    if (spec.minDurationSec) object->setProperty ("minDurationSec", *spec.minDurationSec);
    if (spec.maxDurationSec) object->setProperty ("maxDurationSec", *spec.maxDurationSec);
    object->setProperty ("ucsCategory", spec.ucsCategory);
    object->setProperty ("ucsSubcategory", spec.ucsSubcategory);
    if (spec.rootId)         object->setProperty ("rootId", *spec.rootId);
    if (spec.collectionId)   object->setProperty ("collectionId", *spec.collectionId);
    object->setProperty ("availability", spec.availability);

    std::vector<std::tuple<juce::String, juce::String, bool>> constraints;
    for (auto& c : spec.fieldConstraints)
        constraints.emplace_back (fieldToken (c.field), c.value, c.negated);
    if (canonical)
        std::sort (constraints.begin(), constraints.end(), [] (auto& a, auto& b)
        {
            if (const auto byField = std::get<0> (a).compare (std::get<0> (b)); byField != 0) return byField < 0;
            if (const auto byValue = std::get<1> (a).compare (std::get<1> (b)); byValue != 0) return byValue < 0;
            return ! std::get<2> (a) && std::get<2> (b);
        });

    juce::Array<juce::var> constraintList;
    for (auto& [field, value, negated] : constraints)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("field", field);
        entry->setProperty ("value", value);
        entry->setProperty ("negated", negated);
        constraintList.add (juce::var (entry));
    }
    object->setProperty ("fieldConstraints", constraintList);

    object->setProperty ("sort", sortToken (spec.sort));
    object->setProperty ("ascending", spec.ascending);

    return juce::JSON::toString (document, true, 15);
}
/** A stored number as an integer field of a saved search. A stored text may hold any
    number: a double outside Int's range is clamped (and NaN is 0), where a
    plain conversion would be undefined. */
template <typename Int>
Int specJsonInteger (const juce::var& value)
{
    if (! value.isDouble())
        return (Int) (juce::int64) value;

    const auto number = (double) value;
    if (std::isnan (number))
        return 0;
    // 9.2e18 rather than the exact 64-bit maximum, which a double rounds up past the range.
    const auto highest = std::is_same_v<Int, juce::int64> ? 9.2e18 : (double) std::numeric_limits<Int>::max();
    return (Int) juce::jlimit (-highest, highest, number);
}

} // namespace

juce::String sortToken (LibraryQuerySpec::Sort sort)
{
    for (auto& [value, text] : kSortTokens)
        if (value == sort)
            return text;
    return "filename";
}

juce::String fieldToken (ConstraintField field)
{
    for (auto& [value, text] : kFieldTokens)
        if (value == field)
            return text;
    return {};
}

juce::String toJson (const LibraryQuerySpec& spec)       { return write (spec, false); }
juce::String canonicalKey (const LibraryQuerySpec& spec) { return write (spec, true); }

LibraryQuerySpec fromJson (const juce::String& json, bool& okOut)
{
    LibraryQuerySpec spec;
    // Stored searches are read back from the database: bounded parse.
    juce::var document;
    if (parseJsonWithLimits (json, document).failed())
        document = juce::var();
    auto* object = document.getDynamicObject();
    okOut = document.isObject() && object != nullptr;
    if (! okOut)
        return spec;

    auto has = [object] (const char* key) { return object->hasProperty (key); };
    auto get = [object] (const char* key) { return object->getProperty (key); };

    if (has ("text"))           spec.text = get ("text").toString();
    if (has ("ucsCategory"))    spec.ucsCategory = get ("ucsCategory").toString();
    if (has ("ucsSubcategory")) spec.ucsSubcategory = get ("ucsSubcategory").toString();
    if (has ("availability"))   spec.availability = get ("availability").toString();
    if (has ("sampleRate"))     spec.sampleRate = specJsonInteger<juce::int32> (get ("sampleRate"));
    if (has ("bitDepth"))       spec.bitDepth = specJsonInteger<juce::int32> (get ("bitDepth"));
    if (has ("channels"))       spec.channels = specJsonInteger<juce::int32> (get ("channels"));
    if (has ("minDurationSec")) spec.minDurationSec = (double) get ("minDurationSec");
    if (has ("maxDurationSec")) spec.maxDurationSec = (double) get ("maxDurationSec");
    if (has ("rootId"))         spec.rootId = specJsonInteger<juce::int64> (get ("rootId"));
    if (has ("collectionId"))   spec.collectionId = specJsonInteger<juce::int64> (get ("collectionId"));
    if (has ("ascending"))      spec.ascending = (bool) get ("ascending");

    if (auto* formats = get ("formats").getArray())
    {
        spec.formats.clear();
        for (auto& f : *formats)
            if (f.toString().isNotEmpty())
                spec.formats.add (f.toString());
    }

    if (auto* constraints = get ("fieldConstraints").getArray())
    {
        spec.fieldConstraints.clear();
        for (auto& entry : *constraints)
        {
            if (! entry.isObject())
                continue;
            if (const auto field = fieldFromToken (entry.getProperty ("field", {}).toString()))
                spec.fieldConstraints.push_back ({ *field, entry.getProperty ("value", {}).toString(),
                                                   (bool) entry.getProperty ("negated", false) });
        }
    }

    if (has ("sort"))
        spec.sort = sortFromToken (get ("sort").toString());

    return spec;
}

} // namespace sorvel::library::LibrarySpecJson
