#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorvel
{

/** The one catalogue of the built-in file-name template tokens ("$year",
    "${sample_rate}" without the "$"), their retired aliases and the further
    names reserved against user-defined tokens. The help text, template
    validation, the preferences' token lists and the naming engine all read
    it. Immutable after construction, so any thread may read it. Names
    compare exactly (case matters). */
class TokenRegistry
{
public:
    enum Category : int
    {
        DateTime    = 0,
        FileContext = 1,
        System      = 2,
        Path        = 3,
        User        = 4, ///< values the user supplies, e.g. on the command line
        Output      = 5  ///< properties of the rendered output and its source
    };

    struct TokenDefinition
    {
        juce::String name;
        juce::String description;
        int category = DateTime;
        bool isCliUserToken = false;
        bool isCounter = false;
    };

    /** The process's registry, built on first use. */
    static const TokenRegistry& shared();

    /** Every built-in token in registration order. */
    const std::vector<TokenDefinition>& getAllTokens() const noexcept { return tokens; }

    std::vector<TokenDefinition> getTokensInCategory (int category) const;

    /** The definition of a token, or of an alias's current token. */
    std::optional<TokenDefinition> findToken (const juce::String& name) const;

    /** A built-in token or an alias (also one retired without replacement). */
    bool isKnownToken (const juce::String& name) const;

    /** Known, or one of the names kept away from user-defined tokens. */
    bool isReservedName (const juce::String& name) const;

    /** The tokens a user sets on the command line, in registration order. */
    juce::StringArray getCliUserTokenNames() const;

    /** The alias's current name, or the name unchanged. */
    juce::String canonicalName (const juce::String& name) const;

private:
    TokenRegistry();

    void add (const char* name, const char* description, int category, bool cliUserToken = false, bool counter = false);

    std::vector<TokenDefinition> tokens;
    std::unordered_map<std::string, size_t> positions;
    std::unordered_map<std::string, std::string> aliases;

    JUCE_DECLARE_NON_COPYABLE (TokenRegistry)
};

} // namespace sorvel
