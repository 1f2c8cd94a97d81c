#pragma once

#include "LibraryDatabase.h"
#include <optional>
#include <vector>

namespace sorvel::library
{

/** A column that a field constraint tests. */
enum class ConstraintField : juce::int32
{
    Format = 0, SampleRate = 1, BitDepth = 2, Channels = 3, UcsCategory = 4, UcsSubcategory = 5, UcsFxName = 6
};

/** An equality test (or, negated, an exclusion that keeps NULLs). */
struct FieldConstraint
{
    ConstraintField field = ConstraintField::Format;
    juce::String value;
    bool negated = false;
};

/** One library search: free text, filters, constraints, sort and page. */
struct LibraryQuerySpec
{
    enum class Sort : juce::int32
    {
        Relevance = 0, Filename = 1, DurationSec = 2, Lufs = 3, Mtime = 4, CollectionPosition = 5,
        SampleRate = 6, Size = 7, Channels = 8, Format = 9
    };

    juce::String text;
    juce::StringArray formats;
    std::optional<juce::int32> sampleRate, bitDepth, channels;
    std::optional<double> minDurationSec, maxDurationSec;
    juce::String ucsCategory, ucsSubcategory;
    std::optional<juce::int64> rootId;
    juce::String availability { "ok" };       ///< "" means every availability
    std::optional<juce::int64> collectionId;
    std::vector<FieldConstraint> fieldConstraints;
    Sort sort = Sort::Filename;
    bool ascending = true;
    juce::int32 limit = 100;                  ///< clamped to 1..1000 when run
    juce::int32 offset = 0;
};

/** One result row. */
struct LibraryFileRow
{
    juce::int64 fileId = 0;
    juce::String fullPath;                    ///< root path + "/" + relative path
    juce::String filename;                    ///< the display name when set, else the name on disk
    double durationSec = 0.0;
    juce::int32 sampleRate = 0, channels = 0, bitDepth = 0;
    juce::String format, ucsCatId, ucsCategory, ucsSubcategory, ucsFxName;
    juce::String availability { "ok" };
    juce::int64 fileSize = 0, mtime = 0;
    juce::String bextDescription, bextOriginator, ixmlProject, ixmlScene, ixmlNote;
    std::optional<double> lufsIntegrated, truePeakDbfs;
    juce::String analysisStatus;
    juce::String status;                      ///< left empty here; the library view writes its own text
    juce::int32 starRating = 0, colorFlag = 0;
    bool isFavorite = false;
    juce::String notes;
    juce::StringArray tags;                   ///< ascending by name
    juce::String autoDescription;
};

/** One bucket of the UCS category tree. */
struct UcsTreeRow
{
    juce::String category, subcategory;
    juce::int32 count = 0;
};

/** Read-only searches over the library: paged results with their count,
    facets, the UCS tree and full rows for ids chosen elsewhere.

    Every statement is prepared with all values bound; the free text reaches
    the full-text tables only as a sanitised word expression or one quoted
    substring phrase. No state: any thread (each statement runs under the
    database handle's lock). Failures are the database's results, unchanged,
    and never leave a partial output. */
class LibraryQuery
{
public:
    enum class Facet : juce::int32 { Format = 0, SampleRate = 1, UcsCategory = 2, BitDepth = 3, Channels = 4 };

    explicit LibraryQuery (LibraryDatabase& database) : db (database) {}

    /** One page in sort order. */
    juce::Result run (const LibraryQuerySpec& spec, std::vector<LibraryFileRow>& rows) const;

    /** How many files the query matches (sort and page ignored). */
    juce::Result count (const LibraryQuerySpec& spec, juce::int64& total) const;

    /** Distinct non-empty values of one column over the available files, sorted. */
    juce::Result facetValues (Facet facet, juce::StringArray& values) const;

    /** Category and subcategory buckets of the available files with their counts. */
    juce::Result aggregateUcsTree (std::vector<UcsTreeRow>& rows) const;

    /** The full rows of available files with these ids, in the caller's order
        (unknown or unavailable ids are skipped; a repeated id repeats its row). */
    juce::Result getRowsByIds (const std::vector<juce::int64>& ids, std::vector<LibraryFileRow>& rows) const;

    /** The routing of the free text (exposed for tests). */
    struct ParsedSearch
    {
        bool hasMatch = false;
        bool useSubstring = false;
        bool matchesNothing = false;
        juce::String matchExpression;
    };

    static ParsedSearch parseSearchText (const juce::String& text);

private:
    LibraryDatabase& db;
};

} // namespace sorvel::library
