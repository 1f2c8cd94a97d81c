#pragma once

#include "FileNamingContext.h"
#include "SafeRegex.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace sorvel
{

class ISettingsStore;
class TokenRegistry;

/** The output folder a folder template resolved to, or the configuration
    error that fails the output (the refused template is named in it). */
struct FolderTemplateResult
{
    juce::File folder;
    juce::String error;
    bool failed() const noexcept { return error.isNotEmpty(); }
};

/** Where one token of a validated template gets its value. */
struct TemplateTokenInfo
{
    juce::String name;
    juce::String category;  ///< "Context", "Path preferences", "User preferences", "Built-in", "Output render settings" or empty
    juce::String value;
    bool resolved = false;
};

/** A template checked against a naming context: errors, and every distinct
    token (in order of discovery) with its source and value. */
struct TemplateValidationResult
{
    juce::StringArray errors;
    juce::StringArray warnings;                     ///< for callers to print beside the errors; not filled by validation
    std::vector<TemplateTokenInfo> unresolvedTokens; ///< known or found, but without a value in the context
    std::vector<TemplateTokenInfo> tokens;
};

/** Turns an output's file-name and folder templates into a concrete, safe,
    conflict-free path for one source file: context, built-in, path and user
    tokens, a counter that can be shared by a whole batch, the output's
    find/replace through SafeRegex, and template validation. Each render path
    owns one; the counter is safe from any thread, the find/replace cache is
    used by one thread at a time. */
class FileNamingUtility
{
public:
    /** Templates longer than this are refused by validation and left unresolved. */
    static constexpr int maxTemplateLength = 1024;

    FileNamingUtility (ISettingsStore& settings, const TokenRegistry& registry);

    juce::String processTemplate (const juce::String& templ, FileNamingContext& context);
    juce::String processTemplateForFile (const juce::String& templ, const juce::File& sourceFile, const juce::String& outputNodeName);
    /** As processTemplateForFile, without moving the counter. */
    juce::String previewTemplate (const juce::String& templ, const juce::File& sourceFile, const juce::String& outputNodeName);
    juce::String processTemplateWithContext (const juce::String& templ, FileNamingContext& context, bool isFolderTemplate);

    /** The output folder below the source folder (or absolute). A template that
        resolves to a refused path fails with an error naming the template.
        With createFolder false the folder is only named, never created (dry
        runs, and callers that check the path before anything touches disk). */
    FolderTemplateResult processPathTemplate (const juce::String& templ, FileNamingContext& context, bool createFolder = true);

    SafeRegexResult applyRegexReplacement (const juce::String& text, const juce::String& findPattern,
                                           const juce::String& replacement, bool useRegex);
    juce::String validateRegexPattern (const juce::String& pattern) const;

    /** desiredFile when free, else name_01.ext … name_999.ext. Paths compare
        exactly after canonicalising, against the disk and reservedPaths. */
    juce::File resolveFilenameConflict (const juce::File& desiredFile, const juce::StringArray* reservedPaths = nullptr) const;

    void resetCounter (int value);
    int getCounter() const;
    /** While set, the counter token reads and advances this counter instead. */
    void setSharedCounter (std::atomic<int>* counter);
    void clearSharedCounter();

    /** Token name to value, as the stores hand them out. */
    using TokenValues = std::map<juce::String, juce::String>;

    /** The user-settings entries that hold the two token stores, each the
        JSON text of one object of token names and string values. */
    static constexpr const char* pathTokensKey = "FileNaming.PathTokens";
    static constexpr const char* userTokensKey = "FileNaming.UserTokens";

    /** Stores a folder for a path token such as "$music". A value that is not
        a usable absolute folder is refused with the reason; nothing legal in a
        folder name is stripped. */
    juce::Result setPathToken (const juce::String& name, const juce::String& folder);
    void removePathToken (const juce::String& name);
    /** Every stored path token, empty values included. */
    TokenValues getPathTokens() const;
    /** The stored folder, else the system folder the name stands for, else empty. */
    juce::String resolvePathToken (const juce::String& name) const;

    /** Stores a user token; a value that the token-value check refuses is
        stored in its cleaned form (SorvelUtils::sanitizeTokenValue). */
    void setUserToken (const juce::String& name, const juce::String& value);
    void removeUserToken (const juce::String& name);
    void clearUserTokens();
    /** The stored user tokens that have a value. */
    TokenValues getUserTokens() const;
    juce::String resolveUserToken (const juce::String& name) const;

    /** Gives every default path token the store lacks its system folder
        ("source" an empty value); names already stored keep their value. */
    void initializePathTokens();
    /** While no user token has a value, stores the selectable ones (project,
        author, …) with empty values so the preferences can list them. */
    void initializeUserTokens();

    /** Built-in tokens of the date/time, file-context and system groups: name to description. */
    TokenValues getBuiltInTokens() const;
    /** Everything a template can use: the built-in tokens, then "Path: <value>"
        for each stored path token and "User: <value>" for each user token with
        a value (a later entry replaces one of the same name). Ordered by name. */
    TokenValues getAvailableTokens() const;
    TokenValues getAvailableTokensSorted() const { return getAvailableTokens(); }

    /** Replaces both stores at once; the values are written as given. */
    void replaceStoredTokens (const TokenValues& pathTokens, const TokenValues& userTokens);
    juce::String resolveBuiltInToken (const juce::String& name, FileNamingContext& context, const juce::String& padding);

    /** The clock the date and time tokens read; the system clock by default. */
    void setClock (std::function<juce::Time()> clockToUse);

    /** Characters, separators and ".." in literal text. Empty when valid. */
    juce::String validateTemplateCharacters (const juce::String& templ, bool isFolderTemplate) const;
    /** Characters, unknown tokens (with a letter-case hint) and padding on tokens other than the counter. */
    juce::String validateTemplate (const juce::String& templ, bool isFolderTemplate) const;
    /** Checks a template against a copy of context, as a batch dry run does:
        every token with where its value would come from. Also accepts path
        and user tokens the registry does not know; never moves the counter. */
    TemplateValidationResult validateTemplateWithContext (const juce::String& templ, const FileNamingContext& context,
                                                          bool isFolderTemplate);

private:
    /** Reads one token store, applies change and writes it back and saves,
        all under the tokens lock as the writer; nothing without user settings. */
    void updateTokenStore (const char* key, const std::function<void (juce::DynamicObject&)>& change);

    ISettingsStore& settings;
    const TokenRegistry& registry;

    mutable std::mutex counterLock;
    std::atomic<int> counter { 1 };
    std::atomic<int>* sharedCounter = nullptr;

    mutable std::shared_mutex tokensLock;

    std::optional<SafeRegex> cachedRegex;
    std::function<juce::Time()> clock { [] { return juce::Time::getCurrentTime(); } };

    JUCE_DECLARE_NON_COPYABLE (FileNamingUtility)
};

} // namespace sorvel
