#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::library
{

/** The Universal Category System fields of a file name
    CatID_FXName_CreatorID_SourceID; all empty when the name is not UCS-shaped. */
struct UcsFilenameParts
{
    juce::String catId, category, subcategory, fxName, creatorId, sourceId;
};

/** Reads the UCS fields out of a file name. Pure. */
struct UcsFilenameParser
{
    /** The extension (after the last dot that follows every separator and is
        not the first character) is ignored; a directory part is not removed. */
    static UcsFilenameParts parse (const juce::String& fileName);
};

/** True for a non-empty text of an ASCII letter followed by ASCII letters and digits. */
bool isCatIdShapeValid (const juce::String& text);

} // namespace sorvel::library
