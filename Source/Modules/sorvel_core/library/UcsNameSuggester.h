#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace sorvel::library
{

/** A suggested UCS file name for one file, from its ranked keywords. */
struct UcsSuggestion
{
    juce::String suggestedName;   ///< CatID + "_" + FXName + the current extension, or empty
    float confidence = 0.0f;      ///< the chosen CatID's score, 0 when there is none
    juce::String catId, category, subCategory;
    bool hasSuggestion = false;
    juce::int32 consensus = 0;    ///< of the first five CatIDs, those sharing the chosen Category
};

/** Turns a tagger's ranked keywords into a UCS name. Pure; any thread. */
struct UcsNameSuggester
{
    /** Empty, digits only, a generic word ("untitled", "recording", ...) or
        such a word followed directly by a space, "-", ".", "_" or a digit. */
    static bool isGenericName (const juce::String& name);

    /** The first keyword that is a real CatID decides; the FXName comes from
        the current name when it says something, else from the catalog. */
    static UcsSuggestion suggest (const juce::StringArray& keywords, const std::vector<float>& scores,
                                  const juce::String& currentName);
};

/** ASCII letters and digits kept, everything else a dropped word break; the
    first letter after a break made upper case ("quiet room" -> "QuietRoom"). */
juce::String makeFxName (const juce::String& text);

/** The words of the CatIDs' categories and subcategories, then the
    descriptors, each once, joined with spaces. */
juce::String buildAutoDescription (const juce::StringArray& keywords, const juce::StringArray& descriptors);

} // namespace sorvel::library
