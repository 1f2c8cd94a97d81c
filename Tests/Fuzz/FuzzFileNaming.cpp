// Output naming with what users and settings files hand over. Lines of the
// input: 1 the file-name template, 2 the folder template, 3 the JSON text of
// the user-token store, 4 the JSON text of the path-token store, 5 a value
// for the sanitisers; the rest is ignored. Templates expand against a source
// file in the scratch folder (never created: folder templates are expanded,
// not made on disk).
#include "FuzzSupport.h"
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/FileNamingContext.h>
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/FilenameSanitizer.h>
#include <sorvel_core/utils/TokenRegistry.h>

namespace
{
/** Fixed defaults over a properties file that is never saved. */
struct FileNamingFuzzSettings : public sorvel::DefaultSettingsStore
{
    FileNamingFuzzSettings()
        : properties (sorvel::fuzz::scratchFolder().getChildFile ("naming.settings"), juce::PropertiesFile::Options()) {}

    juce::PropertiesFile* getUserSettings() override { return &properties; }
    bool saveSettings() override { return true; }

    juce::PropertiesFile properties;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace sorvel;
    const auto parts = fuzz::inputParts (data, size, 6);
    const auto part = [&parts] (int i) { return i < parts.size() ? parts[i] : juce::String(); };

    static FileNamingFuzzSettings settings;
    settings.properties.setValue (FileNamingUtility::userTokensKey, part (2));
    settings.properties.setValue (FileNamingUtility::pathTokensKey, part (3));

    FileNamingUtility naming (settings, TokenRegistry::shared());
    naming.setClock ([] { return juce::Time (2024, 2, 29, 23, 59, 58); });
    const auto source = fuzz::scratchFolder().getChildFile ("in/Source Take_01.wav");

    naming.validateTemplate (part (0), false);
    naming.validateTemplate (part (1), true);
    {
        FileNamingContext context (source, "Output 1");
        context.addContextToken ("sample_rate", "48000");
        naming.validateTemplateWithContext (part (0), context, false);
        naming.processTemplateWithContext (part (1), context, true);
        naming.processTemplate (part (0), context);
    }
    {
        FileNamingContext preview (source, "Output 1");
        preview.isPreview = true;
        preview.preserveSpaces = false;
        naming.processTemplateWithContext (part (0), preview, false);
    }
    naming.getUserTokens();
    naming.getPathTokens();

    const auto value = part (4);
    juce::String reason;
    sanitizeFilenameCharacters (value, true, false);
    sanitizeFilenameComponent (value, true);
    sanitizeResolvedFilenameTemplate (value, true);
    isPathTokenValueValid (value, reason);
    SorvelUtils::isTokenValueSafe (value, reason);
    SorvelUtils::sanitizeTokenValue (value);
    return 0;
}
