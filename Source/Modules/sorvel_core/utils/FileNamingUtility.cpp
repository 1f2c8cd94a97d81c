#include "FileNamingUtility.h"

#include "FilenameSanitizer.h"
#include "ISettingsStore.h"
#include "JsonWriter.h"
#include "PathIdentity.h"
#include "SharedDirectoryCreation.h"
#include "TokenRegistry.h"
#include "ValueTreeJsonCodec.h"

#include <regex>

namespace sorvel
{

namespace
{
    struct FileNamingTokenMatch
    {
        int start = 0, length = 0;
        juce::String name, padding;
        bool braced = false;
    };

    const std::regex& fileNamingPaddedBracedPattern()
    {
        static const std::regex re (R"(\$\{([a-zA-Z][a-zA-Z0-9_]*)\{(\d+)\}\})");
        return re;
    }
    const std::regex& fileNamingBracedPattern()
    {
        static const std::regex re (R"(\$\{([a-zA-Z][a-zA-Z0-9_]*)\})");
        return re;
    }
    const std::regex& fileNamingPlainPattern()
    {
        static const std::regex re (R"(\$([a-zA-Z][a-zA-Z0-9]*)(?:\{(\d+)\})?)");
        return re;
    }

    /** Occurrences of one token form; positions count bytes of the UTF-8 text. */
    std::vector<FileNamingTokenMatch> fileNamingFind (const std::string& text, const std::regex& re, bool braced)
    {
        std::vector<FileNamingTokenMatch> found;
        for (auto it = std::sregex_iterator (text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        {
            FileNamingTokenMatch m;
            m.start = (int) it->position (0);
            m.length = (int) it->length (0);
            m.name = juce::String ((*it)[1].str());
            m.padding = it->size() > 2 && (*it)[2].matched ? juce::String ((*it)[2].str()) : juce::String();
            m.braced = braced;
            found.push_back (m);
        }
        return found;
    }

    juce::String fileNamingClampPadding (const juce::String& padding)
    {
        if (padding.isEmpty()) return {};
        return juce::String (juce::jlimit (0, 10, padding.substring (0, 3).getIntValue()));
    }

    bool fileNamingIsSourceLike (const FileNamingTokenMatch& m)
    {
        if (! m.braced) return m.name == "source";
        auto lower = m.name.toLowerCase();
        return lower == "source" || lower.endsWith ("path") || lower.endsWith ("directory") || lower.endsWith ("folder");
    }

    juce::File fileNamingDefaultPathFor (const juce::String& name)
    {
        using F = juce::File;
        if (name == "documents") return F::getSpecialLocation (F::userDocumentsDirectory);
        if (name == "music") return F::getSpecialLocation (F::userMusicDirectory);
        if (name == "desktop") return F::getSpecialLocation (F::userDesktopDirectory);
        if (name == "home") return F::getSpecialLocation (F::userHomeDirectory);
        if (name == "temp") return F::getSpecialLocation (F::tempDirectory);
        if (name == "appdata") return F::getSpecialLocation (F::userApplicationDataDirectory);
        if (name == "working") return F::getCurrentWorkingDirectory();
        return {};
    }

    /** One token store: text that is not a JSON object reads as an empty store. */
    juce::DynamicObject::Ptr fileNamingReadStore (juce::PropertiesFile* props, const char* key)
    {
        if (props != nullptr)
        {
            // A settings file is outside data: bounded parse (the parser recurses per bracket).
            juce::var parsed;
            if (parseJsonWithLimits (props->getValue (key, "{}"), parsed).wasOk())
                if (auto* object = parsed.getDynamicObject())
                    return object;
        }
        return new juce::DynamicObject();
    }

    void fileNamingWriteStore (ISettingsStore& settings, juce::PropertiesFile& props, const char* key,
                               juce::DynamicObject::Ptr store)
    {
        props.setValue (key, json::toString (juce::var (store.get()), json::Spacing::multiLine, 15));
        settings.saveSettings();
    }

    FileNamingUtility::TokenValues fileNamingStoreValues (juce::DynamicObject& store, bool skipEmpty)
    {
        FileNamingUtility::TokenValues values;
        for (const auto& entry : store.getProperties())
            if (const auto value = entry.value.toString(); ! skipEmpty || value.isNotEmpty())
                values[entry.name.toString()] = value;
        return values;
    }

    /** " -- did you mean $name?" for a registry token that differs only in letter case, else empty. */
    juce::String fileNamingCaseHint (const TokenRegistry& registry, const juce::String& name)
    {
        for (auto& token : registry.getAllTokens())
            if (token.name.equalsIgnoreCase (name))
                return " -- did you mean $" + token.name + "?";
        return {};
    }
} // namespace

FileNamingUtility::FileNamingUtility (ISettingsStore& s, const TokenRegistry& r) : settings (s), registry (r)
{
    initializePathTokens();
    initializeUserTokens();
}

juce::String FileNamingUtility::processTemplate (const juce::String& templ, FileNamingContext& context)
{
    return processTemplateWithContext (templ, context, false);
}

juce::String FileNamingUtility::processTemplateForFile (const juce::String& templ, const juce::File& source, const juce::String& nodeName)
{
    FileNamingContext context (source, nodeName);
    return processTemplateWithContext (templ, context, false);
}

juce::String FileNamingUtility::previewTemplate (const juce::String& templ, const juce::File& source, const juce::String& nodeName)
{
    FileNamingContext context (source, nodeName);
    context.isPreview = true;
    return processTemplateWithContext (templ, context, false);
}

juce::String FileNamingUtility::processTemplateWithContext (const juce::String& templ, FileNamingContext& context, bool isFolderTemplate)
{
    if (templ.isEmpty() || templ.length() > maxTemplateLength)
        return templ;

    auto resolve = [&] (const FileNamingTokenMatch& m) -> juce::String
    {
        juce::String value;
        bool keepAsIs = false;

        if (auto it = context.contextTokens.find (m.name); it != context.contextTokens.end() && it->second.isNotEmpty())
        {
            value = it->second;
            keepAsIs = isFolderTemplate && fileNamingIsSourceLike (m);
        }
        else if (value = resolveBuiltInToken (m.name, context, fileNamingClampPadding (m.padding)); value.isNotEmpty()) {}
        else if (value = resolvePathToken (m.name); value.isNotEmpty()) keepAsIs = isFolderTemplate;
        else value = resolveUserToken (m.name);

        if (value.isEmpty())
            return {};
        if (! keepAsIs)
        {
            value = isFolderTemplate ? sanitizeFilenameCharacters (value, false, context.preserveSpaces)
                                     : sanitizeFilenameComponent (value, context.preserveSpaces);
            if (value.isEmpty())
                value = "unnamed";
        }
        return value;
    };

    auto substitute = [&] (const std::string& text, const std::vector<FileNamingTokenMatch>& matches)
    {
        std::string out;
        size_t at = 0;
        for (auto& m : matches)
        {
            auto value = resolve (m);
            if (value.isEmpty()) continue; // an unresolvable token stays as written
            out.append (text, at, (size_t) m.start - at);
            out += value.toStdString();
            at = (size_t) (m.start + m.length);
        }
        out.append (text, at, std::string::npos);
        return out;
    };

    std::string text = templ.toStdString();
    try
    {
        if (templ.contains ("${"))
        {
            auto matches = fileNamingFind (text, fileNamingPaddedBracedPattern(), true);
            for (auto& m : fileNamingFind (text, fileNamingBracedPattern(), true))
            {
                bool inside = false;
                for (auto& p : matches)
                    inside = inside || (m.start >= p.start && m.start < p.start + p.length);
                if (! inside) matches.push_back (m);
            }
            std::sort (matches.begin(), matches.end(), [] (auto& a, auto& b) { return a.start < b.start; });
            text = substitute (text, matches);
        }
        text = substitute (text, fileNamingFind (text, fileNamingPlainPattern(), false));
    }
    catch (const std::exception&)
    {
    }
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String FileNamingUtility::resolveBuiltInToken (const juce::String& name, FileNamingContext& context, const juce::String& padding)
{
    if (name == "counter")
    {
        std::lock_guard<std::mutex> g (counterLock);
        auto& source = sharedCounter != nullptr ? *sharedCounter : counter;
        const int n = context.isPreview ? source.load() : source.fetch_add (1);
        auto textValue = juce::String (n);
        if (const int width = padding.getIntValue(); width > 0)
            textValue = textValue.paddedLeft ('0', width);
        context.contextTokens["counter"] = textValue;
        return textValue;
    }

    const auto now = clock();
    if (name == "filename") return context.sourceFile.getFileNameWithoutExtension();
    if (name == "outputnode") return context.outputNodeName;
    if (name == "year") return now.formatted ("%Y");
    if (name == "yearshort") return now.formatted ("%y");
    if (name == "month") return now.formatted ("%m");
    if (name == "monthname") return now.formatted ("%B");
    if (name == "day") return now.formatted ("%d");
    if (name == "hour") return now.formatted ("%H");
    if (name == "minute") return now.formatted ("%M");
    if (name == "second") return now.formatted ("%S");
    if (name == "date") return now.formatted ("%Y-%m-%d");
    if (name == "time") return now.formatted ("%H-%M-%S");
    if (name == "timestamp") return now.formatted ("%Y%m%d_%H%M%S");
    if (name == "computer") return juce::SystemStats::getComputerName();
    if (name == "user") return juce::SystemStats::getLogonName();
    return {};
}

juce::Result FileNamingUtility::setPathToken (const juce::String& name, const juce::String& folder)
{
    juce::String reason;
    if (! isPathTokenValueValid (folder, reason))
        return juce::Result::fail ("The folder for $" + name + " is refused: " + reason);

    updateTokenStore (pathTokensKey, [&] (juce::DynamicObject& store) { store.setProperty (name, folder); });
    return juce::Result::ok();
}

void FileNamingUtility::removePathToken (const juce::String& name)
{
    updateTokenStore (pathTokensKey, [&] (juce::DynamicObject& store) { store.removeProperty (name); });
}

FileNamingUtility::TokenValues FileNamingUtility::getPathTokens() const
{
    std::shared_lock<std::shared_mutex> g (tokensLock);
    return fileNamingStoreValues (*fileNamingReadStore (settings.getUserSettings(), pathTokensKey), false);
}

juce::String FileNamingUtility::resolvePathToken (const juce::String& name) const
{
    const auto stored = getPathTokens();
    if (auto it = stored.find (name); it != stored.end() && it->second.isNotEmpty())
        return it->second;
    auto fallback = fileNamingDefaultPathFor (name);
    return fallback == juce::File() ? juce::String() : fallback.getFullPathName();
}

void FileNamingUtility::setUserToken (const juce::String& name, const juce::String& value)
{
    juce::String reason;
    auto safe = value.substring (0, maxTemplateLength);
    if (! SorvelUtils::isTokenValueSafe (safe, reason))
        safe = SorvelUtils::sanitizeTokenValue (safe);

    updateTokenStore (userTokensKey, [&] (juce::DynamicObject& store) { store.setProperty (name, safe); });
}

void FileNamingUtility::removeUserToken (const juce::String& name)
{
    updateTokenStore (userTokensKey, [&] (juce::DynamicObject& store) { store.removeProperty (name); });
}

void FileNamingUtility::clearUserTokens()
{
    updateTokenStore (userTokensKey, [] (juce::DynamicObject& store) { store.clear(); });
}

void FileNamingUtility::updateTokenStore (const char* key, const std::function<void (juce::DynamicObject&)>& change)
{
    std::unique_lock<std::shared_mutex> g (tokensLock);
    if (auto* props = settings.getUserSettings())
    {
        auto store = fileNamingReadStore (props, key);
        change (*store);
        fileNamingWriteStore (settings, *props, key, store);
    }
}

FileNamingUtility::TokenValues FileNamingUtility::getUserTokens() const
{
    std::shared_lock<std::shared_mutex> g (tokensLock);
    return fileNamingStoreValues (*fileNamingReadStore (settings.getUserSettings(), userTokensKey), true);
}

juce::String FileNamingUtility::resolveUserToken (const juce::String& name) const
{
    const auto stored = getUserTokens();
    const auto it = stored.find (name);
    return it != stored.end() ? it->second : juce::String();
}

void FileNamingUtility::initializePathTokens()
{
    const auto stored = getPathTokens();
    std::vector<std::pair<juce::String, juce::String>> missing;
    for (auto* name : { "documents", "music", "desktop", "home", "temp", "appdata", "working", "source" })
        if (stored.find (name) == stored.end())
            missing.emplace_back (name, juce::String (name) == "source" ? juce::String() : fileNamingDefaultPathFor (name).getFullPathName());

    if (! missing.empty())
        updateTokenStore (pathTokensKey, [&missing] (juce::DynamicObject& store)
        {
            for (auto& [name, value] : missing)
                if (! store.hasProperty (name))
                    store.setProperty (name, value);
        });
}

void FileNamingUtility::initializeUserTokens()
{
    if (! getUserTokens().empty())
        return;
    const auto names = registry.getCliUserTokenNames();
    updateTokenStore (userTokensKey, [&names] (juce::DynamicObject& store)
    {
        for (auto& name : names)
            if (! store.hasProperty (name))
                store.setProperty (name, juce::String());
    });
}

FileNamingUtility::TokenValues FileNamingUtility::getBuiltInTokens() const
{
    TokenValues tokens;
    for (int category : { TokenRegistry::DateTime, TokenRegistry::FileContext, TokenRegistry::System })
        for (auto& definition : registry.getTokensInCategory (category))
            tokens[definition.name] = definition.description;
    return tokens;
}

FileNamingUtility::TokenValues FileNamingUtility::getAvailableTokens() const
{
    auto tokens = getBuiltInTokens();
    for (auto& [name, value] : getPathTokens())
        tokens[name] = "Path: " + value;
    for (auto& [name, value] : getUserTokens())
        tokens[name] = "User: " + value;
    return tokens;
}

void FileNamingUtility::replaceStoredTokens (const TokenValues& pathTokens, const TokenValues& userTokens)
{
    std::unique_lock<std::shared_mutex> g (tokensLock);
    auto* props = settings.getUserSettings();
    if (props == nullptr)
        return;
    for (auto [key, values] : { std::pair { pathTokensKey, &pathTokens }, std::pair { userTokensKey, &userTokens } })
    {
        juce::DynamicObject::Ptr store (new juce::DynamicObject());
        for (const auto& [name, value] : *values)
            store->setProperty (name, value);
        fileNamingWriteStore (settings, *props, key, store);
    }
}

FolderTemplateResult FileNamingUtility::processPathTemplate (const juce::String& templ, FileNamingContext& context,
                                                              bool createFolder)
{
    FolderTemplateResult r;
    r.folder = context.sourceDirectory;
    if (templ.isEmpty())
        return r;

    auto refuse = [&] (const juce::String& why)
    {
        r.folder = juce::File();
        r.error = "The output folder template \"" + templ + "\" is refused: " + why;
        return r;
    };

    if (templ.length() > maxTemplateLength)
        return refuse ("it is longer than " + juce::String (maxTemplateLength) + " characters");

    auto text = processTemplateWithContext (templ, context, true).replaceCharacter ('\\', '/');
    const bool absolute = text.startsWithChar ('/');

    auto check = sanitizeResolvedFilenameTemplate (text, true);
    if (check.rejected)
        return refuse (check.error);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() < 32)
            return refuse ("it contains a control character");

    auto relative = text.trimCharactersAtStart ("/");
    if (relative.isEmpty())
        return r;

    auto folder = absolute || context.sourceDirectory == juce::File() ? juce::File ("/" + relative)
                                                                       : context.sourceDirectory.getChildFile (relative);
    if (createFolder && createDirectoryShared (folder).failed())
        return refuse ("the folder " + folder.getFullPathName() + " cannot be created");

    r.folder = folder;
    return r;
}

SafeRegexResult FileNamingUtility::applyRegexReplacement (const juce::String& text, const juce::String& findPattern,
                                                          const juce::String& replacement, bool useRegex)
{
    if (findPattern.isEmpty())
    {
        SafeRegexResult r;
        r.result = text;
        return r;
    }
    if (! useRegex)
        return SafeRegex::literalReplaceAll (text, findPattern, replacement);

    if (! cachedRegex.has_value() || cachedRegex->getPattern() != findPattern)
    {
        juce::String error;
        auto compiled = SafeRegex::compile (findPattern, error);
        if (! compiled.has_value())
        {
            SafeRegexResult r;
            r.result = text;
            r.error = error;
            return r;
        }
        cachedRegex = std::move (compiled);
    }
    return cachedRegex->replaceAll (text, replacement);
}

juce::String FileNamingUtility::validateRegexPattern (const juce::String& pattern) const
{
    return pattern.isEmpty() ? juce::String() : SafeRegex::validate (pattern);
}

juce::File FileNamingUtility::resolveFilenameConflict (const juce::File& desiredFile, const juce::StringArray* reservedPaths) const
{
    juce::StringArray reserved;
    if (reservedPaths != nullptr)
        for (auto& p : *reservedPaths)
            reserved.add (canonicalisePath (juce::File (p)));

    auto isTaken = [&] (const juce::File& f)
    {
        return f.existsAsFile() || reserved.contains (canonicalisePath (f));
    };

    if (! isTaken (desiredFile))
        return desiredFile;

    const auto folder = desiredFile.getParentDirectory();
    const auto base = desiredFile.getFileNameWithoutExtension();
    const auto extension = desiredFile.getFileExtension();
    for (int i = 1; i <= 999; ++i)
    {
        auto candidate = folder.getChildFile (base + "_" + juce::String (i).paddedLeft ('0', 2) + extension);
        if (! isTaken (candidate))
            return candidate;
    }
    return {};
}

void FileNamingUtility::resetCounter (int value)
{
    std::lock_guard<std::mutex> g (counterLock);
    counter.store (value);
}

int FileNamingUtility::getCounter() const
{
    std::lock_guard<std::mutex> g (counterLock);
    return counter.load();
}

void FileNamingUtility::setSharedCounter (std::atomic<int>* c)
{
    std::lock_guard<std::mutex> g (counterLock);
    sharedCounter = c;
}

void FileNamingUtility::clearSharedCounter() { setSharedCounter (nullptr); }

void FileNamingUtility::setClock (std::function<juce::Time()> clockToUse)
{
    clock = std::move (clockToUse);
}

juce::String FileNamingUtility::validateTemplateCharacters (const juce::String& templ, bool isFolderTemplate) const
{
    if (templ.isEmpty())
        return {};
    if (templ.length() > maxTemplateLength)
        return "Template exceeds maximum length of " + juce::String (maxTemplateLength) + " characters";

    juce::String invalid;
    for (auto p = templ.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (! (juce::CharacterFunctions::isLetterOrDigit (c) || juce::String (" -_./\\:$(){}").containsChar (c)))
            invalid += juce::String::charToString (c);
    }
    if (invalid.isNotEmpty())
        return "Invalid characters in template: " + invalid + "\nAllowed characters: letters, numbers, spaces, -_./\\:$(){}";

    if (isFolderTemplate)
        return {};

    // Literal text only: what token values bring in is sanitised later.
    const auto text = templ.toStdString();
    std::vector<FileNamingTokenMatch> all;
    for (auto* re : { &fileNamingPaddedBracedPattern(), &fileNamingBracedPattern(), &fileNamingPlainPattern() })
        for (auto& m : fileNamingFind (text, *re, false))
        {
            bool inside = false;
            for (auto& p : all)
                inside = inside || (m.start >= p.start && m.start < p.start + p.length);
            if (! inside) all.push_back (m);
        }
    std::sort (all.begin(), all.end(), [] (auto& a, auto& b) { return a.start < b.start; });

    size_t at = 0;
    auto checkPiece = [] (const std::string& piece) -> juce::String
    {
        if (piece.find_first_of ("/\\") != std::string::npos)
            return "Filename templates must not contain path separators (/ or \\) in literal text. Use a path template for directory structures.";
        if (piece.find ("..") != std::string::npos)
            return "Filename templates must not contain path traversal (..) in literal text.";
        return {};
    };
    for (auto& m : all)
    {
        if (auto e = checkPiece (text.substr (at, (size_t) m.start - at)); e.isNotEmpty()) return e;
        at = (size_t) (m.start + m.length);
    }
    return checkPiece (text.substr (at));
}

juce::String FileNamingUtility::validateTemplate (const juce::String& templ, bool isFolderTemplate) const
{
    if (auto e = validateTemplateCharacters (templ, isFolderTemplate); e.isNotEmpty())
        return e;
    if (templ.isEmpty())
        return {};

    const auto text = templ.toStdString();
    juce::StringArray unknown, padding;
    auto scan = [&] (const std::regex& re, bool paddedForm)
    {
        for (auto& m : fileNamingFind (text, re, false))
        {
            if (! registry.isKnownToken (m.name))
                unknown.addIfNotAlreadyThere (m.name);
            if ((paddedForm || m.padding.isNotEmpty()) && m.name != "counter")
                padding.add ("Padding syntax {N} only works with $counter token, not $" + m.name);
        }
    };
    try
    {
        scan (fileNamingPaddedBracedPattern(), true);
        scan (fileNamingBracedPattern(), false);
        scan (fileNamingPlainPattern(), false);
    }
    catch (const std::exception& e)
    {
        return juce::String ("Regex error while parsing template: ") + e.what();
    }

    if (! unknown.isEmpty())
    {
        juce::StringArray parts;
        for (auto& name : unknown)
        {
            parts.add ("$" + name + fileNamingCaseHint (registry, name));
        }
        return "Unknown tokens: " + parts.joinIntoString (", ");
    }
    return padding.joinIntoString ("\n");
}

TemplateValidationResult FileNamingUtility::validateTemplateWithContext (const juce::String& templ, const FileNamingContext& context,
                                                                         bool isFolderTemplate)
{
    TemplateValidationResult result;
    if (templ.isEmpty())
        return result;
    if (auto e = validateTemplateCharacters (templ, isFolderTemplate); e.isNotEmpty())
    {
        result.errors.add (e);
        return result;
    }

    auto copy = context;
    copy.isPreview = true;
    const auto pathTokens = getPathTokens();
    const auto userTokens = getUserTokens();

    auto classify = [&] (const juce::String& name) -> TemplateTokenInfo
    {
        const auto definition = registry.findToken (name);
        const int category = definition ? definition->category : -1;

        if (auto it = copy.contextTokens.find (name); it != copy.contextTokens.end())
            return { name, "Context", it->second, it->second.isNotEmpty() };
        if (pathTokens.count (name) > 0 || category == TokenRegistry::Path)
        {
            const auto value = resolvePathToken (name);
            return { name, "Path preferences", value, value.isNotEmpty() };
        }
        if (auto it = userTokens.find (name); it != userTokens.end())
            return { name, "User preferences", it->second, true };
        if (category == TokenRegistry::DateTime || category == TokenRegistry::FileContext || category == TokenRegistry::System)
        {
            const auto value = resolveBuiltInToken (name, copy, {});
            return { name, "Built-in", value, value.isNotEmpty() };
        }
        return { name, {}, {}, false };
    };

    const auto text = templ.toStdString();
    juce::StringArray seen;
    auto scan = [&] (const std::regex& re)
    {
        for (auto& m : fileNamingFind (text, re, false))
        {
            if (seen.contains (m.name))
                continue;
            seen.add (m.name);

            auto info = classify (m.name);
            if (! info.resolved && ! registry.isKnownToken (m.name))
            {
                result.errors.add ("Unknown token: $" + m.name + fileNamingCaseHint (registry, m.name));
                result.tokens.push_back ({ m.name, {}, {}, false });
            }
            else if (auto definition = registry.findToken (m.name); definition && definition->category == TokenRegistry::Output)
            {
                result.tokens.push_back ({ m.name, "Output render settings", info.value, true });
            }
            else
            {
                result.tokens.push_back (info);
                if (! info.resolved)
                    result.unresolvedTokens.push_back (info);
            }
        }
    };
    try
    {
        scan (fileNamingPaddedBracedPattern());
        scan (fileNamingBracedPattern());
        scan (fileNamingPlainPattern());
    }
    catch (const std::exception& e)
    {
        result.errors.add (juce::String ("Regex error while parsing template: ") + e.what());
    }
    return result;
}

} // namespace sorvel
