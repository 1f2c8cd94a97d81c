#include "UcsCatalog.h"
#include "UcsCatalogTable.h"

namespace sorvel::library
{

size_t UcsCatIdHash::operator() (std::string_view key) const noexcept
{
    // The published FNV-1a offset basis and prime.
    juce::uint64 hash = 0xcbf29ce484222325ull;

    for (auto c : key)
    {
        hash ^= (juce::uint8) c;
        hash *= 0x100000001b3ull;
    }

    return (size_t) hash;
}

const UcsCatalog& buildUcsCategoryTable()
{
    static const UcsCatalog catalog = []
    {
        UcsCatalog built;
        built.reserve ((size_t) kUcsCatalogRowCount);

        for (int i = 0; i < kUcsCatalogRowCount; ++i)
        {
            const auto& row = kUcsCatalogRows[i];
            built.emplace (std::string_view (row.catId), UcsCategoryEntry { row.category, row.subCategory });
        }

        return built;
    }();

    return catalog;
}

namespace
{
const UcsCategoryEntry* ucsCatalogFind (const juce::String& catId)
{
    if (catId.isEmpty())
        return nullptr;

    const auto& catalog = buildUcsCategoryTable();
    const auto* bytes = catId.toRawUTF8();
    auto found = catalog.find (std::string_view (bytes, std::strlen (bytes)));
    return found != catalog.end() ? &found->second : nullptr;
}
} // namespace

bool isUcsCatId (const juce::String& text)
{
    return ucsCatalogFind (text) != nullptr;
}

bool ucsCatIdInfo (const juce::String& catId, juce::String& category, juce::String& subCategory)
{
    const auto* entry = ucsCatalogFind (catId);

    if (entry == nullptr)
        return false;

    category = juce::String (entry->category);
    subCategory = juce::String (entry->subCategory);
    return true;
}

} // namespace sorvel::library
