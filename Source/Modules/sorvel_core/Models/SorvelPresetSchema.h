#pragma once

#include <cstdint>

namespace SorvelPresetSchema
{

/** How a parameter may be bound by macros and when a new value takes effect. */
struct MacroParamInfo
{
    enum BindingClass : int32_t
    {
        Unclassified = 0, ///< not bindable
        Bindable = 1
    };

    enum Safety : int32_t
    {
        RtSafe = 0,     ///< may be applied live while audio runs
        RenderOnly = 1, ///< takes effect at the next render
        Blocked = 2     ///< structural, never bound
    };

    int32_t bindingClass = Unclassified;
    int32_t safety = RenderOnly;

    // What cleaning a preset's macro set asks of a node type; a classifier
    // that only knows the two fields above leaves these false, so the
    // parameter is refused rather than guessed at.
    bool declared = false;   ///< the node type has this parameter
    bool continuous = false; ///< its values form a continuous range
    bool classified = false; ///< a safety class is known for it
};

/** The preset document format; every reader and writer of presets uses these. */
namespace Format
{
    inline constexpr const char* rootType = "SORVEL_PRESET_V4";
    inline constexpr const char* rootTypePrefix = "SORVEL_PRESET_V";
    inline constexpr int minimumRootVersion = 4;
    inline constexpr const char* formatVersion = "4.0";
    inline constexpr const char* schemaHash = "SORVEL_PRESET_SCHEMA_V4_2025";
    inline constexpr const char* defaultContentVersion = "3.0";
    inline constexpr int64_t maxFileBytes = 52428800;   ///< 50 MiB; a file of exactly this size is read
    inline constexpr int maxTreeDepth = 128;
    inline constexpr int maxNameLength = 255;           ///< code points
    inline constexpr int maxDescriptionLength = 2048;
    inline constexpr int maxRating = 5;
    inline constexpr int minNodeId = 1;
    inline constexpr int maxNodeId = 99999;
    inline constexpr const char* fileExtension = ".sorvelfx";
}

} // namespace SorvelPresetSchema
