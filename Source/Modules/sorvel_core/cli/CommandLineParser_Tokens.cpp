// User tokens and output overrides: the arguments whose values end up in
// output file names and output node settings.
#include "CommandLineParser.h"
#include "OverrideKeyRegistry.h"
#include <sorvel_core/utils/FilenameSanitizer.h>
#include <sorvel_core/utils/TokenRegistry.h>
#include <regex>

namespace sorvel
{

namespace
{
bool userTokenNameMatches (const juce::String& name)
{
    static const std::regex pattern ("[a-zA-Z][a-zA-Z0-9_]*", std::regex::ECMAScript);
    return std::regex_match (name.toStdString(), pattern);
}

juce::String overrideUnquoteTrim (const juce::String& text)
{
    return unquoteArgumentText (text.trim());
}

struct OverrideSpecParts
{
    juce::String target, key, value;
    bool shaped = false; ///< two colons, the first at position 1 or later
};

OverrideSpecParts splitOverrideSpec (const juce::String& spec)
{
    const auto first = spec.indexOfChar (':');
    if (first < 1)
        return {};
    const auto second = spec.indexOfChar (first + 1, ':');
    if (second < 0)
        return {};
    return { overrideUnquoteTrim (spec.substring (0, first)), overrideUnquoteTrim (spec.substring (first + 1, second)),
             overrideUnquoteTrim (spec.substring (second + 1)), true };
}
} // namespace

juce::String CommandLineParser::canonicaliseOptionKey (const juce::String& name)
{
    const auto lowered = name.trim().toLowerCase();
    if (lowered.isEmpty())
        return lowered;
    if (auto canonical = OverrideKeyRegistry::getCanonicalName (lowered); canonical.isNotEmpty())
        return canonical;
    return lowered;
}

void CommandLineParser::parseUserTokenArgument (const juce::StringArray& arguments, int& index, ParseResult& result)
{
    if (index + 1 >= arguments.size())
        return result.addError ("--user-token requires a name=value argument");

    // Taken as given: one argument, blanks and all, never re-split.
    const auto argument = arguments[++index];
    const auto eq = argument.indexOfChar ('=');
    if (eq < 0)
        return result.addError ("Expected format: --user-token name=value");

    const auto name = argument.substring (0, eq);
    auto value = argument.substring (eq + 1);

    if (name.isEmpty())
        return result.addError ("--user-token name must not be empty");
    if (! userTokenNameMatches (name))
        return result.addError ("--user-token name must start with a letter and contain only letters, digits, and underscores: " + name);
    // The user-settable tokens ($engineer, $project ...) are the user's to set
    // by either spelling; only the tokens the system fills itself are reserved.
    const auto& registry = TokenRegistry::shared();
    if (registry.isReservedName (name.toLowerCase()) && ! registry.getCliUserTokenNames().contains (name.toLowerCase()))
        return result.addError ("--user-token name '" + name + "' is reserved (conflicts with built-in token)");

    juce::String reason;
    if (! SorvelUtils::isTokenValueSafe (value, reason))
    {
        const auto cleaned = SorvelUtils::sanitizeTokenValue (value);
        result.warnings.add ("--user-token '" + name + "' value sanitized: " + reason + " (was: " + value + ", now: " + cleaned + ")");
        value = cleaned;
    }
    userTokens.set (name.toLowerCase(), value);
}

bool CommandLineParser::parseSelectableTokenOption (const juce::StringArray& arguments, int& index,
                                                    const juce::String& token, ParseResult& result)
{
    const auto body = token.substring (2);
    const auto eq = body.indexOfChar ('=');
    const auto name = (eq >= 1 ? body.substring (0, eq) : body).toLowerCase();
    auto value = eq >= 1 ? unquoteArgumentText (body.substring (eq + 1)).trim() : juce::String();

    if (! TokenRegistry::shared().getCliUserTokenNames().contains (name))
        return false;

    if (value.isEmpty())
    {
        if (index + 1 < arguments.size()
            && (! arguments[index + 1].startsWithChar ('-') || looksLikeNegativeNumber (arguments[index + 1])))
        {
            value = unquoteArgumentText (arguments[++index]).trim();
        }
        else
        {
            result.addError ("User token --" + name + " requires a value");
            return true;
        }
    }

    juce::String reason;
    if (! SorvelUtils::isTokenValueSafe (value, reason))
    {
        value = SorvelUtils::sanitizeTokenValue (value);
        result.warnings.add ("User token '" + name + "' value sanitized: " + reason);
    }
    userTokens.set (name, value);
    return true;
}

void CommandLineParser::parseOutputOverride (const juce::String& spec, ParseResult& result)
{
    const auto parts = splitOverrideSpec (spec);
    if (parts.target.isEmpty() || parts.key.isEmpty())
        return result.addError ("Invalid output override format: '" + spec + "'. Expected format: target:key:value");

    outputOverrides.push_back ({ parts.target, canonicaliseOptionKey (parts.key), parts.value });
}

void CommandLineParser::parseLegacyOutputOverride (const juce::String& token, ParseResult& result)
{
    const auto text = token.substring (9); // after "--output:"
    const auto dot = text.indexOfChar ('.');
    const auto eq = text.indexOfChar ('=');

    if (dot >= 1 && eq > dot)
    {
        const auto target = overrideUnquoteTrim (text.substring (0, dot));
        const auto key = overrideUnquoteTrim (text.substring (dot + 1, eq));
        const auto value = overrideUnquoteTrim (text.substring (eq + 1));
        if (target.isNotEmpty() && key.isNotEmpty())
            outputOverrides.push_back ({ target, canonicaliseOptionKey (key), value });
        else
            result.addError ("Invalid legacy output override: target and key cannot be empty");
        return;
    }
    result.addError ("Invalid legacy output override format: '" + token + "'. Expected format: --output:target.key=value");
}

CommandLineParser::ValidationResult CommandLineParser::validateOutputOverrideSpec (const juce::String& spec)
{
    if (spec.isEmpty())
        return ValidationResult::fail ("Output override entry cannot be empty");

    const auto parts = splitOverrideSpec (spec);
    if (! parts.shaped)
        return ValidationResult::fail ("Invalid output override format. Expected format: target:key:value");

    if (parts.target.isEmpty() || parts.key.isEmpty() || parts.value.isEmpty())
        return ValidationResult::fail ("Invalid output override: target, key, and value must all be non-empty. Target: '"
                                       + parts.target + "', Key: '" + parts.key + "', Value: '" + parts.value + "'");
    return ValidationResult::ok();
}

} // namespace sorvel
