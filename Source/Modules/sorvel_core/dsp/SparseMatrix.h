#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <vector>

namespace SorvelDSP
{

/**
    A sparse gain matrix routing up to 64 input channels onto up to 64 output
    channels: output o is the sum over the cells with out == o of gain × input.

    A value type. Every cell has in < 64, out < 64 and |gain| ≥ 1e-4 (NaN
    gains are dropped); cells are kept sorted by output channel, and the
    per-output rows are rebuilt after every change and on copy.

    process runs on the audio thread: no allocation, no lock. Everything else
    allocates.
*/
class SparseMatrix
{
public:
    static constexpr int maxChannels = 64;
    static constexpr float minimumGain = 1.0e-4f;

    struct Cell
    {
        uint8_t in = 0;
        uint8_t out = 0;
        float gain = 0.0f;
    };

    /** An empty matrix. */
    SparseMatrix() = default;

    /** The identity for numChannels channels (at most 64). */
    explicit SparseMatrix (int numChannels);

    SparseMatrix (const SparseMatrix& other);
    SparseMatrix& operator= (const SparseMatrix& other);

    /** Replaces the cells (filtered, sorted by output channel). */
    void setCells (const std::vector<Cell>& newCells);

    const std::vector<Cell>& getCells() const noexcept { return cells; }
    bool isEmpty() const noexcept { return cells.empty(); }

    /** Writes the routed signal of numSamples samples (from sample 0) into
        output; NaN and infinite results become 0. Audio thread. */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int numSamples) const noexcept;

    /** The "MatrixData" tree: "cellCount" and one "Cell" child ("in", "out", "gain") per cell. */
    juce::ValueTree toValueTree() const;

    /** Replaces the cells from a "MatrixData" tree; any other tree empties the matrix. */
    void fromValueTree (const juce::ValueTree& tree);

    /** The standard conversion between two channel counts; monoDownmixMode
        (0 "Equal Power", 1 "Average", 2 "Left Only", 3 "Right Only",
        4 "Full Sum") decides how stereo folds to mono. */
    static SparseMatrix createConversion (int numInputs, int numOutputs, int monoDownmixMode);

    /** Same cell count and, sorted by input then output channel, the same
        channels with gains within 1e-4. */
    bool isEquivalentTo (const SparseMatrix& other) const;

private:
    void rebuildRows();

    std::vector<Cell> cells;
    std::array<std::vector<int>, maxChannels> rows; // indices into cells, per output channel
};

/**
    Holds a SparseMatrix for the audio thread while the message thread
    replaces it: three slots with reader counts, one of them published.

    Writers (setMatrix) are serialised by a mutex and never overwrite a slot
    a reader holds. Readers (process, getMatrix, hasMatrix) take no lock; the
    audio-thread path allocates nothing.
*/
class MatrixConverter
{
public:
    MatrixConverter() = default;

    /** Publishes a copy of matrix; a matrix without cells publishes nothing. Not the audio thread. */
    void setMatrix (const SparseMatrix& matrix);

    /** Processes with the published matrix, or clears the output without one. Audio thread. */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int numSamples) const noexcept;

    /** A copy of the published matrix, or an empty matrix. Allocates. */
    SparseMatrix getMatrix() const;

    /** True when a matrix with cells is published. */
    bool hasMatrix() const noexcept;

private:
    struct Slot
    {
        SparseMatrix matrix;
        mutable std::atomic<int> readerCount { 0 };
    };

    /** Holds the published slot for one read; index -1 when none is published. */
    class ReadHold
    {
    public:
        explicit ReadHold (const MatrixConverter& owner) noexcept;
        ~ReadHold();
        const SparseMatrix* get() const noexcept { return index >= 0 ? &owner.slots[(size_t) index].matrix : nullptr; }

    private:
        const MatrixConverter& owner;
        int index = -1;
    };

    std::array<Slot, 3> slots;
    std::atomic<int> publishedIndex { -1 };
    std::mutex writeMutex;

    JUCE_DECLARE_NON_COPYABLE (MatrixConverter)
};

} // namespace SorvelDSP
