#include "private/LibraryDatabaseImpl.h"
#include "LibraryLog.h"

#include <sorvel_core/utils/JsonWriter.h>

#include <filesystem>

namespace sorvel::library
{
namespace
{
/** The path a root comparison uses: symbolic links and "." / ".." resolved
    as far as the path exists, so two spellings of one folder compare equal.
    Linux paths compare exactly (case-sensitive). */
juce::File comparablePath (const juce::File& f)
{
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical (f.getFullPathName().toStdString(), ec);
    if (ec)
        return f;

    auto text = juce::String (canonical.string());
    while (text.length() > 1 && text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);
    return juce::File (text);
}
} // namespace

juce::Result LibraryDatabase::addRoot (const juce::File& folder, const juce::String& label, juce::int64& rootId)
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    auto& s = *impl;

    if (s.db == nullptr)    return juce::Result::fail (kNotOpen);
    if (s.readOnly.load())  return juce::Result::fail (kReadOnlyRefusal);

    try
    {
        const auto newPath = comparablePath (folder);

        SQLite::Statement existing (*s.db, "SELECT root_path FROM library_roots WHERE is_active = 1");
        while (existing.executeStep())
        {
            const auto storedText = juce::String::fromUTF8 (existing.getColumn (0).getText());
            if (! juce::File::isAbsolutePath (storedText))
                continue;

            const auto stored = comparablePath (juce::File (storedText));
            if (stored == newPath)
                return juce::Result::fail ("a root for this path already exists: " + folder.getFullPathName());

            if (newPath.isAChildOf (stored) || stored.isAChildOf (newPath))
                return juce::Result::fail ("root overlaps an existing library root (nesting forbidden): '"
                                           + folder.getFullPathName() + "' vs '" + storedText + "'");
        }

        const auto rootType = platform::isLocalVolume (folder) ? "local" : "network_share";

        SQLite::Statement insert (*s.db, "INSERT INTO library_roots (root_path, label, root_type, added_at) VALUES (?, ?, ?, ?)");
        insert.bind (1, folder.getFullPathName().toStdString());
        insert.bind (2, label.toStdString());
        insert.bind (3, rootType);
        insert.bind (4, (int64_t) libraryNowMs());
        insert.exec();

        rootId = (juce::int64) sqlite3_last_insert_rowid (s.db->getHandle());
    }
    catch (const SQLite::Exception& e) { return juce::Result::fail (exceptionForm (e)); }
    catch (const std::exception& e)    { return juce::Result::fail (juce::String::fromUTF8 (e.what())); }

    return s.mirrorRootsToSidecar();
}

juce::Result LibraryDatabase::removeRoot (juce::int64 rootId)
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    auto& s = *impl;

    if (s.db == nullptr)    return juce::Result::fail (kNotOpen);
    if (s.readOnly.load())  return juce::Result::fail (kReadOnlyRefusal);

    try
    {
        SQLite::Statement del (*s.db, "DELETE FROM library_roots WHERE id = ?");
        del.bind (1, (int64_t) rootId);
        del.exec();
    }
    catch (const SQLite::Exception& e) { return juce::Result::fail (exceptionForm (e)); }
    catch (const std::exception& e)    { return juce::Result::fail (juce::String::fromUTF8 (e.what())); }

    return s.mirrorRootsToSidecar();
}

std::vector<LibraryDatabase::RootRow> LibraryDatabase::listRoots()
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    if (impl->db == nullptr)
        return {};

    try
    {
        std::vector<RootRow> rows;
        SQLite::Statement q (*impl->db, "SELECT id, root_path, label, root_type FROM library_roots WHERE is_active = 1 ORDER BY id");
        while (q.executeStep())
            rows.push_back ({ (juce::int64) q.getColumn (0).getInt64(),
                              juce::String::fromUTF8 (q.getColumn (1).getText()),
                              juce::String::fromUTF8 (q.getColumn (2).getText()),
                              juce::String::fromUTF8 (q.getColumn (3).getText()) });
        return rows;
    }
    catch (const std::exception& e)
    {
        throttledErrorLog (kDbComponent, "listRoots-failed", "listRoots failed: " + juce::String::fromUTF8 (e.what()));
        return {};
    }
}

juce::Result LibraryDatabase::Impl::mirrorRootsToSidecar()
{
    juce::Array<juce::var> roots;

    try
    {
        SQLite::Statement q (*db, "SELECT id, root_path, label, root_type FROM library_roots WHERE is_active = 1 ORDER BY id");
        while (q.executeStep())
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("id", (juce::int64) q.getColumn (0).getInt64());
            entry->setProperty ("path", juce::String::fromUTF8 (q.getColumn (1).getText()));
            entry->setProperty ("label", juce::String::fromUTF8 (q.getColumn (2).getText()));
            entry->setProperty ("type", juce::String::fromUTF8 (q.getColumn (3).getText()));
            roots.add (juce::var (entry));
        }
    }
    catch (const std::exception& e)
    {
        const auto message = juce::String::fromUTF8 (e.what());
        throttledErrorLog (kDbComponent, "roots-mirror-select-failed", "mirrorRootsToSidecar SELECT failed: " + message);
        return juce::Result::fail ("library_roots.json mirror SELECT failed: " + message);
    }

    auto* document = new juce::DynamicObject();
    document->setProperty ("roots", roots);
    const auto text = sorvel::json::toString (juce::var (document));

    // replaceWithText writes a hidden temporary sibling and renames it over the
    // target, so a reader sees the old or the new mirror, never a part.
    const auto mirror = dbFile.getSiblingFile ("library_roots.json");
    if (! mirror.replaceWithText (text, false, false, "\n"))
    {
        throttledErrorLog (kDbComponent, "roots-mirror-write-failed",
                           "mirrorRootsToSidecar atomic write failed: " + mirror.getFullPathName());
        return juce::Result::fail ("library_roots.json mirror write failed (the DB row WAS committed; the mirror self-heals on the next add/remove): "
                                   + mirror.getFullPathName());
    }

    return juce::Result::ok();
}

} // namespace sorvel::library
