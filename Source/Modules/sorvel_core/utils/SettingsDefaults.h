#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** The crash-report preference: ask after a crash, always send, never send. */
enum class CrashReportMode : int
{
    Ask    = 0,
    Always = 1,
    Never  = 2
};

/** The defaults and keys of the settings that the settings stores share, so
    the settings file, the fallback store and other stores agree. */
namespace SettingsDefaults
{
    inline constexpr const char* kDefaultFilenameTemplate       = "$filename";
    inline constexpr const char* kDefaultFilenameTemplateKey    = "BatchProcessing.DefaultFilenameTemplate";

    inline constexpr const char* kDefaultPathTemplate           = "";
    inline constexpr const char* kDefaultPathTemplateKey        = "BatchProcessing.DefaultPathTemplate";

    inline constexpr const char* kQuickRenderSuffix             = "_processed";
    inline constexpr const char* kQuickRenderSuffixKey          = "quickRenderSuffix";

    inline constexpr bool        kSuppressLargeFileWarnings     = false;
    inline constexpr const char* kSuppressLargeFileWarningsKey  = "AudioProcessing.SuppressLargeFileWarnings";

    inline constexpr bool        kSuppressOverwriteWarning      = false;
    inline constexpr const char* kSuppressOverwriteWarningKey   = "suppressQuickRenderOverwriteWarning";

    inline constexpr bool        kQuickRenderOverwrite          = false;
    inline constexpr const char* kQuickRenderOverwriteKey       = "quickRenderOverwrite";

    /** Off: a preset may not send its outputs to an absolute folder of its own. */
    inline constexpr bool        kAllowAbsolutePresetOutputFolders    = false;
    inline constexpr const char* kAllowAbsolutePresetOutputFoldersKey = "allowAbsolutePresetOutputFolders";

    inline constexpr bool        kNodePaletteVisible            = true;
    inline constexpr const char* kNodePaletteVisibleKey         = "UI.NodePaletteVisible";

    inline constexpr CrashReportMode kCrashReportMode           = CrashReportMode::Ask;
    inline constexpr const char* kCrashReportModeKey            = "crashReportMode";
    inline constexpr const char* kCrashReportModeDefaultString  = "ask";
    inline constexpr const char* kCrashReportModeAlwaysString   = "always";
    inline constexpr const char* kCrashReportModeNeverString    = "never";

    /** The stored word read back: exactly "always" or "never", anything else Ask. */
    inline int crashReportModeFromText (const juce::String& stored)
    {
        if (stored == kCrashReportModeAlwaysString)
            return (int) CrashReportMode::Always;

        if (stored == kCrashReportModeNeverString)
            return (int) CrashReportMode::Never;

        return (int) CrashReportMode::Ask;
    }

    /** The word stored for a mode; any value other than Always and Never is "ask". */
    inline const char* crashReportModeText (int mode)
    {
        return mode == (int) CrashReportMode::Always ? kCrashReportModeAlwaysString
             : mode == (int) CrashReportMode::Never  ? kCrashReportModeNeverString
                                                      : kCrashReportModeDefaultString;
    }

    /** A key of the plug-in scanner kept in the same file. */
    inline constexpr bool        kAutoScanOnStartup             = true;
    inline constexpr const char* kAutoScanOnStartupKey          = "autoScanOnStartup";
}

} // namespace sorvel
