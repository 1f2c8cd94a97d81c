#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/cli/CommandLineParser.h>
#include <sorvel_core/cli/OverrideKeyRegistry.h>

namespace sorvel::tests
{

/** The one table of output override keys: lookup by key or alias (any case,
    blanks around), the records, the printed list and the JSON form. */
class OverrideKeyRegistryTests : public SorvelUnitTest
{
public:
    OverrideKeyRegistryTests() : SorvelUnitTest ("OverrideKeyRegistry", "CLI") {}

    void runTest() override
    {
        beginTest ("Keys and aliases resolve to their canonical key, whatever the case and blanks");
        {
            for (auto* key : { "output-format", "output-sample-rate", "output-bit-depth", "normalization", "target-loudness",
                               "preserve-format", "output-filename", "output-path-template" })
                expect (OverrideKeyRegistry::isValidKey (key), juce::String (key) + " should be registered");

            const std::pair<const char*, const char*> rows[] = {
                { "format", "output-format" }, { "file-format", "output-format" }, { "sample-rate", "output-sample-rate" },
                { "samplerate", "output-sample-rate" }, { "rate", "output-sample-rate" }, { "bit-depth", "output-bit-depth" },
                { "depth", "output-bit-depth" }, { "normalisation", "normalization" }, { "FORMAT", "output-format" },
                { "SampleRate", "output-sample-rate" }, { "  format  ", "output-format" }, { "OUTPUT-FORMAT", "output-format" },
                { "quality", "output-quality" }, { "nonexistent", "" }, { "", "" }, { "--output-format", "" },
            };
            for (auto& [alias, canonical] : rows)
                expectEquals (OverrideKeyRegistry::getCanonicalName (alias), juce::String (canonical), alias);

            expect (OverrideKeyRegistry::getKeyInfo ("foobar") == nullptr);
            expect (OverrideKeyRegistry::getKeyInfo ("output-format") == OverrideKeyRegistry::getKeyInfo ("Format"),
                    "the same record for the same key");
            expect (OverrideKeyRegistry::getKeyInfo (CommandLineParser::canonicaliseOptionKey ("sample-rate")) != nullptr);
            expectEquals (CommandLineParser::canonicaliseOptionKey (" Rate "), juce::String ("output-sample-rate"));
            expectEquals (CommandLineParser::canonicaliseOptionKey ("View-Mode"), juce::String ("view-mode"));
        }

        beginTest ("Records: fifteen keys, types and values, every key per output, no name used twice");
        {
            const auto& keys = OverrideKeyRegistry::getAllKeys();
            expectEquals ((int) keys.size(), 15);
            expectEquals ((int) OverrideKeyRegistry::getAllKeys().size(), (int) keys.size());

            juce::StringArray seen;
            for (auto& info : keys)
            {
                expect (info.supportsPerOutput, info.key + " should support per-output override");
                expect (info.description.isNotEmpty() && info.type.isNotEmpty() && info.example.isNotEmpty(), info.key);
                expect (! seen.contains (info.key), "Duplicate canonical key: " + info.key);
                seen.add (info.key);
                for (auto& alias : info.aliases)
                {
                    expect (! seen.contains (alias), "Duplicate alias: " + alias);
                    seen.add (alias);
                }
            }

            auto* format = OverrideKeyRegistry::getKeyInfo ("output-format");
            expect (format != nullptr && format->type == "enum" && format->validValues.contains ("wav"));
            auto* loudness = OverrideKeyRegistry::getKeyInfo ("target-loudness");
            expect (loudness != nullptr && loudness->type == "number" && loudness->validValues.isEmpty());
            auto* rate = OverrideKeyRegistry::getKeyInfo ("output-sample-rate");
            expect (rate != nullptr);
            if (rate != nullptr)
                expectEquals (rate->validValues.joinIntoString (", "), juce::String ("22050, 44100, 48000, 88200, 96000, 192000, same"));
        }

        beginTest ("The printed list: header, one block per key, the filename tokens");
        {
            const auto text = OverrideKeyRegistry::getFormattedKeyList();
            expect (text.startsWith ("\nAvailable Override Keys\n=======================\n\n"), text.substring (0, 80));
            expect (text.contains ("  output-sample-rate\n"
                                   "    Description: Output sample rate in Hz, or 'same' to match source\n"
                                   "    Type:        enum\n"
                                   "    Aliases:     sample-rate, samplerate, rate\n"
                                   "    Values:      22050, 44100, 48000, 88200, 96000, 192000, same\n"
                                   "    Default:     same\n"
                                   "    Example:     --output-override=Stems:sample-rate:48000\n\n"));
            expect (text.contains ("  output-path-template\n    Description: Output directory path template\n    Type:        string\n"
                                   "    Aliases:     path, output-path, path-template\n    Example:     "),
                    "no Default line when the default is empty");
            expect (text.contains ("Token Variables (for filename templates):\n"));
            for (auto* token : { "$filename", "$project", "$date" })
                expect (text.contains (token), token);
        }

        beginTest ("The JSON form: one object per key, members only where they have content");
        {
            const auto parsed = juce::JSON::parse (OverrideKeyRegistry::getKeysAsJson());
            expect (! OverrideKeyRegistry::getKeysAsJson().containsChar ('\n'), "one line");
            auto* array = parsed.getArray();
            expect (array != nullptr && array->size() == 15);
            if (array == nullptr || array->isEmpty())
                return;

            for (auto& member : { "key", "description", "type", "default", "example", "supportsPerOutput" })
                expect (array->getFirst().hasProperty (member), member);
            for (auto& item : *array)
            {
                expect ((bool) item["supportsPerOutput"]);
                const auto key = item["key"].toString();
                if (key == "target-loudness")
                    expect (! item.hasProperty ("validValues"));
                if (key == "mp3-bitrate" || key == "tail-length" || key == "no-tail")
                    expect (! item.hasProperty ("aliases"), key);
            }
        }
    }
};

static OverrideKeyRegistryTests overrideKeyRegistryTests;

} // namespace sorvel::tests
