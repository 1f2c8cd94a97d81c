#pragma once

#include <juce_core/juce_core.h>
#include <string_view>
#include <unordered_map>

namespace sorvel::library
{

/** Hashes a CatID key with 64-bit FNV-1a from the published offset basis.
    (The root signature uses its own seed; the two are unrelated on purpose.) */
struct UcsCatIdHash
{
    size_t operator() (std::string_view key) const noexcept;
};

/** Category and SubCategory of one CatID. */
struct UcsCategoryEntry
{
    const char* category = nullptr;
    const char* subCategory = nullptr;
};

/** CatID (exact bytes, case included) to its entry. */
using UcsCatalog = std::unordered_map<std::string_view, UcsCategoryEntry, UcsCatIdHash>;

/** The process-wide catalog, built on first use (thread-safe) and read-only after. */
const UcsCatalog& buildUcsCategoryTable();

/** True when the text is a key of the catalog: membership, not shape, decides. */
bool isUcsCatId (const juce::String& text);

/** Fills both outputs from the catalog and returns true for a CatID; false
    (outputs untouched, catalog not built for an empty text) otherwise. */
bool ucsCatIdInfo (const juce::String& catId, juce::String& category, juce::String& subCategory);

} // namespace sorvel::library
