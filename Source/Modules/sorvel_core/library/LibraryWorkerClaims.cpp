#include "LibraryWorkerClaims.h"
#include "LibraryBindText.h"

namespace sorvel::library
{

juce::Result queryActiveRootPath (LibraryDatabase& db, juce::int64 rootId, juce::String& path)
{
    path.clear();
    return db.queryRows ("SELECT root_path FROM library_roots WHERE id = ? AND is_active = 1", { integerBindText (rootId) },
                         [&path] (const juce::StringArray& row)
                         {
                             if (row.size() > 0)
                                 path = row[0];
                             return false;
                         });
}

juce::Result checkPassCanStart (LibraryDatabase& db, const juce::String& component, juce::int64 rootId)
{
    if (! db.isOpen())
        return juce::Result::fail (component + ": database is not open (the app shell must open() it first)");

    juce::String rootPath;
    const auto resolved = queryActiveRootPath (db, rootId, rootPath);
    if (resolved.failed())
        return juce::Result::fail (component + ": root resolution failed (rootId=" + juce::String (rootId) + "): " + resolved.getErrorMessage());
    if (rootPath.isEmpty())
        return juce::Result::fail (component + ": no active library root for rootId " + juce::String (rootId));
    return juce::Result::ok();
}

juce::Result queryClaimedFiles (LibraryDatabase& db, const juce::String& sql, const juce::StringArray& binds,
                                std::vector<ClaimedFile>& claimed)
{
    claimed.clear();
    return db.queryRows (sql, binds, [&claimed] (const juce::StringArray& row)
    {
        if (row.size() >= 4)
            claimed.push_back ({ row[0].getLargeIntValue(), row[1], row[2].getLargeIntValue(), row[3].getLargeIntValue() });
        return true;
    });
}

juce::String clippedWorkerError (const juce::String& error)
{
    return error.substring (0, 500);
}

} // namespace sorvel::library
