#include "SparseMatrix.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace SorvelDSP
{
namespace
{
constexpr float equalPower = 0.70710677f; // the float nearest 1/sqrt(2)

using Cell = SparseMatrix::Cell;

Cell cell (int in, int out, float gain)
{
    return { (uint8_t) juce::jlimit (0, 255, in), (uint8_t) juce::jlimit (0, 255, out), gain };
}

void normaliseRowSums (std::vector<Cell>& cells, int numOutputs)
{
    float largest = 0.0f;

    for (int o = 0; o < numOutputs; ++o)
    {
        float sum = 0.0f;
        for (auto& c : cells)
            if (c.out == o)
                sum += std::abs (c.gain);
        largest = juce::jmax (largest, sum);
    }

    if (largest > 1.0f)
        for (auto& c : cells)
            c.gain /= largest;
}

void identity (std::vector<Cell>& cells, int count)
{
    for (int i = 0; i < count; ++i)
        cells.push_back (cell (i, i, 1.0f));
}

/** Stereo (or mono) up-mix rules shared by several counts: the further
    outputs from 8 up repeat the source channels in turn. */
void repeatFrom8 (std::vector<Cell>& cells, int numOutputs, int period)
{
    for (int o = 8; o < numOutputs; ++o)
        cells.push_back (cell (o % period, o, 1.0f));
}

bool buildConversion (std::vector<Cell>& c, int in, int out, int mode)
{
    const float N = equalPower;

    if (in == 0 || out == 0)
        return false;

    if (in == out)
    {
        identity (c, in);
        return false;
    }

    if (in == 2 && out == 1)
    {
        float left = 0.0f, right = 0.0f;

        switch (mode)
        {
            case 0: left = right = N; break;
            case 1: left = right = 0.5f; break;
            case 2: left = 1.0f; break;
            case 3: right = 1.0f; break;
            case 4: left = right = 1.0f; break;
            default: break;
        }

        const float sum = std::abs (left) + std::abs (right);
        if (sum > 1.0f)
        {
            left /= sum;
            right /= sum;
        }

        if (std::abs (left) >= SparseMatrix::minimumGain)  c.push_back (cell (0, 0, left));
        if (std::abs (right) >= SparseMatrix::minimumGain) c.push_back (cell (1, 0, right));
        return false;
    }

    if (in == 2 && out == 4)
    {
        c = { cell (0, 0, 1), cell (1, 1, 1), cell (0, 2, 1), cell (1, 3, 1) };
        return false;
    }

    if (in == 2 && (out == 3 || out >= 5))
    {
        c = { cell (0, 0, 1), cell (1, 1, 1), cell (0, 2, N), cell (1, 2, N) };
        if (out >= 4) { c.push_back (cell (0, 3, 0.1f)); c.push_back (cell (1, 3, 0.1f)); }
        if (out >= 5) c.push_back (cell (0, 4, 1));
        if (out >= 6) c.push_back (cell (1, 5, 1));
        if (out >= 7) c.push_back (cell (0, 6, 1));
        if (out >= 8) c.push_back (cell (1, 7, 1));
        repeatFrom8 (c, out, 2);
        return false;
    }

    if (in == 1 && out == 2)
    {
        c = { cell (0, 0, 1), cell (0, 1, 1) };
        return false;
    }

    if (in == 1 && out == 4)
    {
        c = { cell (0, 0, 1), cell (0, 1, 1), cell (0, 2, 1), cell (0, 3, 1) };
        return false;
    }

    if (in == 1 && (out == 3 || out >= 5))
    {
        c = { cell (0, 0, 1), cell (0, 1, 1), cell (0, 2, 1) };
        if (out >= 4) c.push_back (cell (0, 3, 0.1f));
        for (int o = 4; o < juce::jmin (out, 8); ++o)
            c.push_back (cell (0, o, 1));
        repeatFrom8 (c, out, 1);
        return false;
    }

    if (in >= 7 && out == 2)
    {
        c = { cell (0, 0, 1), cell (2, 0, N), cell (4, 0, N), cell (1, 1, 1), cell (2, 1, N), cell (5, 1, N), cell (6, 0, 0.5f) };
        c.push_back (in >= 8 ? cell (7, 1, 0.5f) : cell (6, 1, 0.5f));
        return true;
    }

    if (in >= 7 && out == 4)
    {
        c = { cell (0, 0, 1), cell (2, 0, N), cell (1, 1, 1), cell (2, 1, N), cell (4, 2, 1), cell (6, 2, N), cell (5, 3, 1) };
        if (in >= 8) c.push_back (cell (7, 3, N));
        return true;
    }

    if (in >= 7 && out == 6)
    {
        c = { cell (0, 0, 1), cell (1, 1, 1), cell (2, 2, 1), cell (3, 3, 1), cell (4, 4, 1), cell (6, 4, N), cell (5, 5, 1) };
        if (in >= 8) c.push_back (cell (7, 5, N));
        return true;
    }

    if (in == 6 && out == 4)
    {
        c = { cell (0, 0, 1), cell (2, 0, N), cell (1, 1, 1), cell (2, 1, N), cell (4, 2, 1), cell (5, 3, 1) };
        return true;
    }

    if (in == 6 && out == 2)
    {
        c = { cell (0, 0, 1), cell (2, 0, N), cell (4, 0, N), cell (1, 1, 1), cell (2, 1, N), cell (5, 1, N) };
        return true;
    }

    if (in == 4 && out == 2)
    {
        c = { cell (0, 0, 1), cell (2, 0, N), cell (1, 1, 1), cell (3, 1, N) };
        return true;
    }

    if (in == 3 && out == 2)
    {
        c = { cell (0, 0, 1), cell (2, 0, N), cell (1, 1, 1), cell (2, 1, N) };
        return true;
    }

    if (in >= 3 && out == 1)
    {
        for (int i = 0; i < in; ++i)
            c.push_back (cell (i, 0, 1.0f / (float) in));
        return true;
    }

    if (in == 6 && out == 8)
    {
        identity (c, 6);
        c.push_back (cell (4, 6, 1));
        c.push_back (cell (5, 7, 1));
        return false;
    }

    if (in == 6 && (out == 7 || out >= 9))
    {
        identity (c, 6);
        c.push_back (cell (4, 6, 1));
        if (out >= 8) c.push_back (cell (5, 7, 1));
        repeatFrom8 (c, out, 6);
        return false;
    }

    if (in == 4 && (out == 6 || out == 8))
    {
        c = { cell (0, 0, 1), cell (1, 1, 1), cell (0, 2, N), cell (1, 2, N), cell (0, 3, 0.1f), cell (1, 3, 0.1f), cell (2, 4, 1), cell (3, 5, 1) };
        if (out == 8) { c.push_back (cell (2, 6, 1)); c.push_back (cell (3, 7, 1)); }
        return false;
    }

    if (in == 4 && (out == 5 || out == 7 || out >= 9))
    {
        c = { cell (0, 0, 1), cell (1, 1, 1), cell (0, 2, N), cell (1, 2, N), cell (0, 3, 0.1f), cell (1, 3, 0.1f), cell (2, 4, 1) };
        if (out >= 6) c.push_back (cell (3, 5, 1));
        if (out >= 7) c.push_back (cell (2, 6, 1));
        if (out >= 8) c.push_back (cell (3, 7, 1));
        repeatFrom8 (c, out, 4);
        return false;
    }

    identity (c, juce::jmin (in, out));
    return out < in;
}
} // namespace

//==============================================================================
SparseMatrix::SparseMatrix (int numChannels)
{
    std::vector<Cell> identityCells;
    for (int i = 0; i < juce::jmin (numChannels, maxChannels); ++i)
        identityCells.push_back (cell (i, i, 1.0f));
    setCells (identityCells);
}

SparseMatrix::SparseMatrix (const SparseMatrix& other) : cells (other.cells)
{
    rebuildRows();
}

SparseMatrix& SparseMatrix::operator= (const SparseMatrix& other)
{
    if (this != &other)
    {
        cells = other.cells;
        rebuildRows();
    }

    return *this;
}

void SparseMatrix::setCells (const std::vector<Cell>& newCells)
{
    cells.clear();
    cells.reserve (newCells.size());

    for (auto& c : newCells)
        if (c.in < maxChannels && c.out < maxChannels && std::abs (c.gain) >= minimumGain)
            cells.push_back (c);

    std::stable_sort (cells.begin(), cells.end(), [] (const Cell& a, const Cell& b) { return a.out < b.out; });
    rebuildRows();
}

void SparseMatrix::rebuildRows()
{
    for (auto& row : rows)
        row.clear();

    for (int i = 0; i < (int) cells.size(); ++i)
        rows[cells[(size_t) i].out].push_back (i);
}

void SparseMatrix::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int numSamples) const noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    if (numSamples <= 0)
        return;

    numSamples = juce::jmin (numSamples, output.getNumSamples());

    if (! output.hasBeenCleared())
        output.clear (0, numSamples);

    const int outputs = juce::jmin (output.getNumChannels(), maxChannels);
    const int inputSamples = juce::jmin (numSamples, input.getNumSamples());

    for (int o = 0; o < outputs; ++o)
    {
        for (auto index : rows[(size_t) o])
        {
            const auto& c = cells[(size_t) index];

            if (c.in >= input.getNumChannels() || inputSamples <= 0 || input.hasBeenCleared())
                continue;

            // addFrom copies with gain while the buffer is flagged clear.
            output.addFrom (o, 0, input, c.in, 0, inputSamples, c.gain);
        }
    }

    for (int o = 0; o < output.getNumChannels(); ++o)
    {
        auto* samples = output.getWritePointer (o);

        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}

juce::ValueTree SparseMatrix::toValueTree() const
{
    juce::ValueTree tree ("MatrixData");
    tree.setProperty ("cellCount", (int) cells.size(), nullptr);

    for (auto& c : cells)
    {
        juce::ValueTree child ("Cell");
        child.setProperty ("in", (int) c.in, nullptr);
        child.setProperty ("out", (int) c.out, nullptr);
        child.setProperty ("gain", (double) c.gain, nullptr);
        tree.appendChild (child, nullptr);
    }

    return tree;
}

void SparseMatrix::fromValueTree (const juce::ValueTree& tree)
{
    if (! tree.isValid() || ! tree.hasType ("MatrixData"))
    {
        cells.clear();
        rebuildRows();
        return;
    }

    std::vector<Cell> read;
    read.reserve ((size_t) juce::jmax (0, (int) tree.getProperty ("cellCount", 0)));

    for (auto child : tree)
    {
        if (! child.hasType ("Cell"))
            continue;

        const int in = child.getProperty ("in", 0);
        const int out = child.getProperty ("out", 0);
        const float gain = child.getProperty ("gain", 0.0);

        if (in >= 0 && in < maxChannels && out >= 0 && out < maxChannels && std::isfinite (gain))
            read.push_back (cell (in, out, gain));
    }

    setCells (read);
}

SparseMatrix SparseMatrix::createConversion (int numInputs, int numOutputs, int monoDownmixMode)
{
    std::vector<Cell> c;
    const bool normalise = buildConversion (c, juce::jmax (0, numInputs), juce::jmax (0, numOutputs), monoDownmixMode);

    if (normalise)
        normaliseRowSums (c, numOutputs);

    SparseMatrix m;
    m.setCells (c);
    return m;
}

bool SparseMatrix::isEquivalentTo (const SparseMatrix& other) const
{
    if (cells.size() != other.cells.size())
        return false;

    auto sorted = [] (std::vector<Cell> v)
    {
        std::sort (v.begin(), v.end(), [] (const Cell& a, const Cell& b) { return a.in != b.in ? a.in < b.in : a.out < b.out; });
        return v;
    };

    const auto a = sorted (cells), b = sorted (other.cells);

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].in != b[i].in || a[i].out != b[i].out || std::abs (a[i].gain - b[i].gain) > 1.0e-4f)
            return false;

    return true;
}

//==============================================================================
MatrixConverter::ReadHold::ReadHold (const MatrixConverter& o) noexcept : owner (o)
{
    for (;;)
    {
        const int i = owner.publishedIndex.load();

        if (i < 0 || i > 2)
            return;

        owner.slots[(size_t) i].readerCount.fetch_add (1);

        if (owner.publishedIndex.load() == i)
        {
            index = i;
            return;
        }

        owner.slots[(size_t) i].readerCount.fetch_sub (1);
    }
}

MatrixConverter::ReadHold::~ReadHold()
{
    if (index >= 0)
        owner.slots[(size_t) index].readerCount.fetch_sub (1);
}

void MatrixConverter::setMatrix (const SparseMatrix& matrix)
{
    const std::lock_guard<std::mutex> lock (writeMutex);

    for (;;)
    {
        const int published = publishedIndex.load();

        for (int i = 0; i < 3; ++i)
        {
            if (i == published || slots[(size_t) i].readerCount.load() != 0)
                continue;

            slots[(size_t) i].matrix = matrix;
            publishedIndex.store (matrix.isEmpty() ? -1 : i);
            return;
        }

        std::this_thread::yield();
    }
}

void MatrixConverter::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int numSamples) const noexcept
{
    const ReadHold hold (*this);

    if (auto* matrix = hold.get())
    {
        matrix->process (input, output, numSamples);
        return;
    }

    if (numSamples > 0 && ! output.hasBeenCleared())
        output.clear (0, juce::jmin (numSamples, output.getNumSamples()));
}

SparseMatrix MatrixConverter::getMatrix() const
{
    const ReadHold hold (*this);
    return hold.get() != nullptr ? *hold.get() : SparseMatrix();
}

bool MatrixConverter::hasMatrix() const noexcept
{
    const ReadHold hold (*this);
    return hold.get() != nullptr && ! hold.get()->isEmpty();
}

} // namespace SorvelDSP
