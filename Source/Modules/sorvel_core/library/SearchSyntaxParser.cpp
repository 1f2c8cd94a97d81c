#include "SearchSyntaxParser.h"

namespace sorvel::library
{
namespace
{
struct Scope
{
    const char* key;
    const char* alias;
    ConstraintField field;
    bool numeric;
};

constexpr Scope kScopes[] = {
    { "category", "cat", ConstraintField::UcsCategory, false },
    { "format", "ext", ConstraintField::Format, false },
    { "samplerate", "sr", ConstraintField::SampleRate, true },
    { "bitdepth", "bits", ConstraintField::BitDepth, true },
    { "channels", "ch", ConstraintField::Channels, true },
};

std::optional<FieldConstraint> scopedConstraint (const juce::String& token)
{
    const bool negated = token.startsWithChar ('-');
    const auto examined = negated ? token.substring (1) : token;

    const auto colon = examined.indexOfChar (':');
    if (colon <= 0)
        return std::nullopt;

    const auto key = examined.substring (0, colon).toLowerCase();
    const auto value = examined.substring (colon + 1);
    if (value.isEmpty())
        return std::nullopt;

    for (auto& scope : kScopes)
    {
        if (key != scope.key && key != scope.alias)
            continue;
        if (scope.numeric && ! value.containsOnly ("0123456789"))
            return std::nullopt;
        return FieldConstraint { scope.field, scope.numeric ? value : value.toUpperCase(), negated };
    }
    return std::nullopt;
}
} // namespace

SearchSyntaxParser::Result SearchSyntaxParser::parse (const juce::String& text)
{
    Result result;
    juce::StringArray tokens, freeTokens;
    tokens.addTokens (text, " \t", {});
    tokens.removeEmptyStrings();

    for (auto& token : tokens)
    {
        if (auto constraint = scopedConstraint (token))
            result.constraints.push_back (*constraint);
        else
            freeTokens.add (token);
    }

    result.freeText = freeTokens.joinIntoString (" ").trim();
    return result;
}

} // namespace sorvel::library
