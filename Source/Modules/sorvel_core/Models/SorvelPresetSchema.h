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
};

} // namespace SorvelPresetSchema
