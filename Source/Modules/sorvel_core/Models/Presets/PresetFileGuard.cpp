#include "PresetFileGuard.h"
#include <sorvel_core/utils/ValueTreeJsonCodec.h>

#include <sorvel_core/Models/SorvelPresetSchema.h>

namespace sorvel
{

bool passesPresetStructureCheck (const juce::String& text)
{
    int depth = 0;
    int64_t structureCount = 0;
    juce::juce_wchar openQuote = 0;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (openQuote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == openQuote)
                openQuote = 0;
            continue;
        }

        switch (c)
        {
            case '"':
            case '\'':
                openQuote = c;
                break;
            case '[':
            case '{':
                if (++depth > presetfileguard::maxNestingDepth)
                    return false;
                if (++structureCount > presetfileguard::maxStructureCount)
                    return false;
                break;
            case ']':
            case '}':
                --depth;
                break;
            case ',':
            case ':':
                if (++structureCount > presetfileguard::maxStructureCount)
                    return false;
                break;
            default:
                break;
        }
    }

    return true;
}

PresetJsonRead readPresetJsonBounded (const juce::File& file)
{
    PresetJsonRead read;
    if (! file.existsAsFile())
        return read;

    if (file.getSize() > SorvelPresetSchema::Format::maxFileBytes)
    {
        read.status = PresetReadStatus::oversize;
        return read;
    }

    const auto text = file.loadFileAsString();
    if (! passesPresetStructureCheck (text))
    {
        read.status = PresetReadStatus::structureBomb;
        return read;
    }

    // Arrays are objects to juce::var too; only a dynamic object is a document.
    juce::var json;
    if (parseJsonWithLimits (text, json, (int) SorvelPresetSchema::Format::maxFileBytes).failed()
        || json.getDynamicObject() == nullptr)
    {
        read.status = PresetReadStatus::invalidJson;
        return read;
    }

    read.status = PresetReadStatus::ok;
    read.json = json;
    return read;
}

juce::String describePresetReadStatus (PresetReadStatus status)
{
    switch (status)
    {
        case PresetReadStatus::ok:            return "ok";
        case PresetReadStatus::missing:       return "file does not exist";
        case PresetReadStatus::oversize:      return "file exceeds the 50 MiB preset size limit";
        case PresetReadStatus::structureBomb: return "file is nested too deeply or has too many elements";
        case PresetReadStatus::invalidJson:   return "file is not a JSON object";
    }
    return {};
}

} // namespace sorvel
