#include "PresetInfo.h"

#include <vector>

namespace
{
    struct PresetBadgeItem
    {
        juce::String code, label, tooltip;
    };

    /** The badge items in display order; the three renderings pick one column each. */
    std::vector<PresetBadgeItem> presetBadgeItems (const PresetInfo& info)
    {
        std::vector<PresetBadgeItem> items;

        if (info.curated)
            items.push_back ({ "CURATED", "Curated", "Curated preset" });

        if (info.verifiedBy.isNotEmpty())
            items.push_back ({ "VERIFIED", "Verified", "Verified by " + info.verifiedBy });

        // A safety class means something only for a preset that has macros.
        if (info.macroCount > 0)
        {
            switch (info.worstSafety)
            {
                case 1: items.push_back ({ "RT", "Real-time safe", "Real-time safe" }); break;
                case 2: items.push_back ({ "RENDER", "Render-only", "Render-only - applies on render" }); break;
                case 3: items.push_back ({ "BLOCKED", "Blocked", "Blocked - not safe to apply" }); break;
                default: break;
            }

            const auto count = juce::String (info.macroCount) + (info.macroCount == 1 ? " macro" : " macros");
            items.push_back ({ "M" + juce::String (info.macroCount), count, count });
        }

        return items;
    }

    template <typename Member>
    juce::String joinPresetBadges (const PresetInfo& info, Member member, const juce::String& separator)
    {
        juce::StringArray parts;
        for (const auto& item : presetBadgeItems (info))
            parts.add (item.*member);
        return parts.joinIntoString (separator);
    }
}

PresetInfo::PresetInfo()
    : lastUsed (juce::Time::getCurrentTime()),
      creation (lastUsed)
{
}

void PresetInfo::writeBadgeProperties (juce::ValueTree& tree) const
{
    if (curated)
        tree.setProperty ("curated", true, nullptr);
    if (verifiedBy.isNotEmpty())
        tree.setProperty ("verifiedBy", verifiedBy, nullptr);
    if (macroCount > 0)
        tree.setProperty ("macroCount", macroCount, nullptr);
    if (worstSafety != 0)
        tree.setProperty ("worstSafety", worstSafety, nullptr);
}

juce::ValueTree PresetInfo::toXml() const
{
    juce::ValueTree tree ("PRESET_INFO");
    tree.setProperty ("name", name, nullptr);
    tree.setProperty ("description", description, nullptr);
    tree.setProperty ("category", category, nullptr);
    tree.setProperty ("author", author, nullptr);
    tree.setProperty ("filePath", filePath, nullptr);
    tree.setProperty ("sourceDir", sourceDir, nullptr);
    tree.setProperty ("presetType", presetType, nullptr);
    tree.setProperty ("lastUsed", (juce::int64) lastUsed.toMilliseconds(), nullptr);
    tree.setProperty ("creation", (juce::int64) creation.toMilliseconds(), nullptr);
    tree.setProperty ("isJsonFormat", isJsonFormat, nullptr);
    tree.setProperty ("formatVersion", formatVersion, nullptr);
    tree.setProperty ("isReadOnly", isReadOnly, nullptr);
    tree.setProperty ("isFavorite", isFavorite, nullptr);
    writeBadgeProperties (tree);

    juce::ValueTree tagTree ("TAGS");
    for (const auto& tag : tags)
    {
        juce::ValueTree t ("TAG");
        t.setProperty ("value", tag, nullptr);
        tagTree.appendChild (t, nullptr);
    }
    tree.appendChild (tagTree, nullptr);
    return tree;
}

PresetInfo PresetInfo::fromXml (const juce::ValueTree& tree)
{
    PresetInfo info;
    if (! tree.isValid() || ! tree.hasType ("PRESET_INFO"))
        return info;

    info.name = tree.getProperty ("name", {}).toString();
    info.description = tree.getProperty ("description", {}).toString();
    info.category = tree.getProperty ("category", {}).toString();
    info.author = tree.getProperty ("author", {}).toString();
    info.filePath = tree.getProperty ("filePath", {}).toString();
    info.sourceDir = tree.getProperty ("sourceDir", {}).toString();
    info.presetType = tree.getProperty ("presetType", "node").toString();
    const auto lastUsedMs = (juce::int64) tree.getProperty ("lastUsed", (juce::int64) 0);
    info.lastUsed = juce::Time (lastUsedMs);
    info.creation = juce::Time ((juce::int64) tree.getProperty ("creation", lastUsedMs));
    info.isJsonFormat = (bool) tree.getProperty ("isJsonFormat", false);
    info.formatVersion = tree.getProperty ("formatVersion", {}).toString();
    info.isReadOnly = (bool) tree.getProperty ("isReadOnly", false);
    info.isFavorite = (bool) tree.getProperty ("isFavorite", false);
    info.curated = (bool) tree.getProperty ("curated", false);
    info.verifiedBy = tree.getProperty ("verifiedBy", {}).toString();
    info.macroCount = juce::jmax (0, (int) tree.getProperty ("macroCount", 0));
    info.worstSafety = juce::jlimit (0, 3, (int) tree.getProperty ("worstSafety", 0));

    info.tags.clear();
    const auto tagTree = tree.getChildWithName ("TAGS");
    for (const auto& child : tagTree)
        if (child.hasType ("TAG"))
            info.tags.add (child.getProperty ("value", {}).toString());

    return info;
}

juce::String PresetInfo::getSafetyBadge() const
{
    switch (worstSafety)
    {
        case 1: return "RT";
        case 2: return "RENDER";
        case 3: return "BLOCKED";
        default: return {};
    }
}

juce::String PresetInfo::getBadges() const        { return joinPresetBadges (*this, &PresetBadgeItem::code, "|"); }
juce::String PresetInfo::getBadgeLabels() const   { return joinPresetBadges (*this, &PresetBadgeItem::label, ", "); }
juce::String PresetInfo::getBadgeTooltips() const { return joinPresetBadges (*this, &PresetBadgeItem::tooltip, "\n"); }
