#include "TokenRegistry.h"
#include <unordered_set>

namespace sorvel
{

static std::string key (const juce::String& name)
{
    return name.toStdString();
}

static const std::unordered_set<std::string>& reservedNames()
{
    static const std::unordered_set<std::string> names {
        "name", "basename", "extension", "ext", "filepath", "directory", "dir", "parent",
        "username", "hostname", "count", "index", "num", "number", "input", "output",
        "dest", "destination", "datetime"
    };
    return names;
}

const TokenRegistry& TokenRegistry::shared()
{
    static const TokenRegistry registry;
    return registry;
}

TokenRegistry::TokenRegistry()
{
    tokens.reserve (50);

    add ("year",          "4-digit year (e.g., 2025)", DateTime);
    add ("yearshort",     "2-digit year (e.g., 25)", DateTime);
    add ("month",         "2-digit month (01-12)", DateTime);
    add ("monthname",     "Full month name (e.g., January)", DateTime);
    add ("day",           "2-digit day (01-31)", DateTime);
    add ("hour",          "2-digit hour (00-23)", DateTime);
    add ("minute",        "2-digit minute (00-59)", DateTime);
    add ("second",        "2-digit second (00-59)", DateTime);
    add ("date",          "Date in YYYY-MM-DD format", DateTime);
    add ("time",          "Time in HH-MM-SS format", DateTime);
    add ("timestamp",     "Full timestamp YYYYMMDD-HHMMSS", DateTime);

    add ("filename",      "Original filename without extension", FileContext);
    add ("outputnode",    "Name of the output node", FileContext);
    add ("counter",       "Auto-incrementing counter", FileContext, false, true);

    add ("user",          "Current system user", System);
    add ("computer",      "Computer name", System);

    add ("source",        "Source file directory", Path);
    add ("documents",     "User documents folder", Path);
    add ("music",         "User music folder", Path);
    add ("desktop",       "User desktop folder", Path);
    add ("home",          "User home directory", Path);
    add ("temp",          "System temp directory", Path);
    add ("appdata",       "Application data directory", Path);
    add ("working",       "Current working directory", Path);

    add ("project",       "Project name", User, true);
    add ("author",        "Author name", User, true);
    add ("client",        "Client name", User, true);
    add ("engineer",      "Engineer name", User, true);
    add ("studio",        "Studio name", User, true);
    add ("show",          "Show/series name", User, true);

    add ("sample_rate",          "Output sample rate in Hz", Output);
    add ("bit_depth",            "Output bit depth", Output);
    add ("duration",             "Output duration MM-SS (includes tail)", Output);
    add ("channels",             "Output channel label (mono/stereo/Nch)", Output);
    add ("channel_count",        "Output channel count as integer (1, 2, 6)", Output);
    add ("source_file_modified", "Source file last modified date (YYYY-MM-DD)", Output);
    add ("source_file_created",  "Source file creation date (YYYY-MM-DD)", Output);
    add ("source_parent_folder", "Name of the source file's parent folder", Output);

    aliases = {
        { "file_modified", "source_file_modified" },
        { "file_created",  "source_file_created" },
        { "parent_folder", "source_parent_folder" },
        { "file_size",     "" } // retired without a replacement
    };
}

void TokenRegistry::add (const char* name, const char* description, int category, bool cliUserToken, bool counter)
{
    positions[name] = tokens.size();
    tokens.push_back ({ name, description, category, cliUserToken, counter });
}

std::vector<TokenRegistry::TokenDefinition> TokenRegistry::getTokensInCategory (int category) const
{
    std::vector<TokenDefinition> result;

    for (auto& token : tokens)
        if (token.category == category)
            result.push_back (token);

    return result;
}

std::optional<TokenRegistry::TokenDefinition> TokenRegistry::findToken (const juce::String& name) const
{
    auto position = positions.find (key (canonicalName (name)));

    if (position == positions.end())
        return std::nullopt;

    return tokens[position->second];
}

bool TokenRegistry::isKnownToken (const juce::String& name) const
{
    auto k = key (name);
    return positions.count (k) > 0 || aliases.count (k) > 0;
}

bool TokenRegistry::isReservedName (const juce::String& name) const
{
    return isKnownToken (name) || reservedNames().count (key (name)) > 0;
}

juce::StringArray TokenRegistry::getCliUserTokenNames() const
{
    juce::StringArray names;

    for (auto& token : tokens)
        if (token.isCliUserToken)
            names.add (token.name);

    return names;
}

juce::String TokenRegistry::canonicalName (const juce::String& name) const
{
    auto alias = aliases.find (key (name));

    if (alias != aliases.end() && ! alias->second.empty())
        return juce::String (alias->second);

    return name;
}

} // namespace sorvel
