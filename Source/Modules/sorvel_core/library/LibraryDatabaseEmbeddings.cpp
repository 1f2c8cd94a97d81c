#include "private/LibraryDatabaseImpl.h"
#include "LibraryLog.h"
#include <algorithm>
#include <bit>
#include <cmath>

namespace sorvel::library
{
namespace
{
/** Far above any audio model's vector (512 today); a stored dimension beyond it
    is not trusted, so a damaged row cannot make a query copy a huge blob. */
constexpr int kMaxEmbeddingDimension = 65536;

/** The vector of a well-formed row (blob and dimension agree), else nothing.
    The blob holds little-endian floats whatever the machine's order. */
std::optional<std::vector<float>> readEmbedding (sqlite3_stmt* stmt, int blobColumn, int dimensionColumn)
{
    const auto* bytes = static_cast<const juce::uint8*> (sqlite3_column_blob (stmt, blobColumn));
    const auto size = sqlite3_column_bytes (stmt, blobColumn);
    const auto dimension = sqlite3_column_int64 (stmt, dimensionColumn);

    if (bytes == nullptr || size <= 0 || size % 4 != 0 || dimension <= 0
        || dimension > kMaxEmbeddingDimension || dimension != size / 4)
        return std::nullopt;

    std::vector<float> values ((size_t) dimension);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = std::bit_cast<float> (juce::ByteOrder::littleEndianInt (bytes + 4 * i));
    return values;
}

void logSqliteFailure (sqlite3* handle, const juce::String& operation, const char* step)
{
    throttledErrorLog (kDbComponent, operation + "-" + step,
                       operation + " " + step + " failed: " + juce::String::fromUTF8 (sqlite3_errmsg (handle)));
}
} // namespace

std::vector<float> LibraryDatabase::getAudioEmbedding (juce::int64 fileId)
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    if (impl->db == nullptr || ! impl->open.load())
        return {};

    auto* handle = impl->db->getHandle();
    StatementGuard st;
    if (sqlite3_prepare_v2 (handle, "SELECT audio_embedding, embedding_dim FROM ml_tags WHERE file_id = ? AND audio_embedding IS NOT NULL",
                            -1, &st.stmt, nullptr) != SQLITE_OK)
    {
        logSqliteFailure (handle, "getAudioEmbedding", "prepare");
        return {};
    }

    sqlite3_bind_int64 (st.stmt, 1, (sqlite3_int64) fileId);
    const auto rc = sqlite3_step (st.stmt);
    if (rc == SQLITE_ROW)
        return readEmbedding (st.stmt, 0, 1).value_or (std::vector<float>());

    if (rc != SQLITE_DONE)
        logSqliteFailure (handle, "getAudioEmbedding", "step");
    return {};
}

std::vector<LibraryDatabase::FileEmbedding> LibraryDatabase::getAllAudioEmbeddings (int expectedDimension)
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    if (impl->db == nullptr || ! impl->open.load())
        return {};

    auto* handle = impl->db->getHandle();
    StatementGuard st;
    if (sqlite3_prepare_v2 (handle, "SELECT file_id, audio_embedding, embedding_dim FROM ml_tags WHERE audio_embedding IS NOT NULL",
                            -1, &st.stmt, nullptr) != SQLITE_OK)
    {
        logSqliteFailure (handle, "getAllAudioEmbeddings", "prepare");
        return {};
    }

    try
    {
        std::vector<FileEmbedding> all;
        int rc;
        while ((rc = sqlite3_step (st.stmt)) == SQLITE_ROW)
        {
            auto values = readEmbedding (st.stmt, 1, 2);
            if (! values.has_value() || (expectedDimension > 0 && (int) values->size() != expectedDimension))
                continue;
            all.push_back ({ (juce::int64) sqlite3_column_int64 (st.stmt, 0), std::move (*values) });
        }

        if (rc != SQLITE_DONE)
        {
            logSqliteFailure (handle, "getAllAudioEmbeddings", "step");
            return {};
        }
        return all;
    }
    catch (const std::exception& e)
    {
        throttledErrorLog (kDbComponent, "getAllAudioEmbeddings-failed", "getAllAudioEmbeddings failed: " + juce::String::fromUTF8 (e.what()));
        return {};
    }
}

void LibraryDatabase::l2normalize (float* values, int count)
{
    if (values == nullptr || count <= 0)
        return;

    double sumOfSquares = 0.0;
    for (int i = 0; i < count; ++i)
        sumOfSquares += (double) values[i] * (double) values[i];

    const auto norm = std::sqrt (sumOfSquares);
    if (! std::isfinite (norm) || norm <= 1e-12)
        return;

    const auto scale = (float) (1.0 / norm);
    for (int i = 0; i < count; ++i)
        values[i] *= scale;
}

std::vector<juce::int64> LibraryDatabase::findAcousticallySimilar (juce::int64 fileId, int topCount, float floor)
{
    if (topCount <= 0)
        return {};

    auto query = getAudioEmbedding (fileId);
    if (query.empty())
        return {};
    l2normalize (query.data(), (int) query.size());

    // Both reads take the handle's lock; the ranking runs without it.
    std::vector<std::pair<juce::int64, float>> scored;
    for (auto& candidate : getAllAudioEmbeddings ((int) query.size()))
    {
        if (candidate.fileId == fileId || candidate.embedding.size() != query.size())
            continue;

        l2normalize (candidate.embedding.data(), (int) candidate.embedding.size());
        double dot = 0.0;
        for (size_t i = 0; i < query.size(); ++i)
            dot += (double) query[i] * (double) candidate.embedding[i];

        scored.emplace_back (candidate.fileId, std::isfinite (dot) ? (float) dot : -std::numeric_limits<float>::infinity());
    }

    // Stable: equal scores keep the read order, which is ascending file id.
    std::stable_sort (scored.begin(), scored.end(), [] (auto& a, auto& b) { return a.second > b.second; });

    std::vector<juce::int64> nearest;
    for (auto& [candidateId, score] : scored)
    {
        if ((int) nearest.size() >= topCount || score < floor)
            break;
        nearest.push_back (candidateId);
    }
    return nearest;
}

} // namespace sorvel::library
