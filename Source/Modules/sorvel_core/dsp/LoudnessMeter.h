#pragma once

#include "SecondOrderIIRFilter.h"

#include <map>
#include <vector>

namespace sorvel::dsp
{

/** Gated loudness after ITU-R BS.1770 / EBU R 128 over a stream of blocks:
    momentary (400 ms), short-term (3 s), their maxima, integrated loudness
    and loudness range. K-weighted squares are summed per channel into bins of
    a fixed length, so a block costs one pass plus a little work per bin.

    Meter positions 3 and 4 are weighted 1.41: the meter expects the LFE to be
    dropped already and the surrounds there. Feed anything wider than stereo
    through Bs1770ChannelLayout (StreamingLoudnessAdapter does). Every figure
    reads -300 until it has been measured. A plain object used by one thread. */
class LoudnessMeter
{
public:
    static constexpr float floorLufs = -300.0f;

    LoudnessMeter();

    /** Sizes buffers and bins for the rate and channel count, then resets.
        Allocates; call off the audio thread. */
    void prepareToPlay (double sampleRate, int numChannels, int samplesPerBlock, int expectedRequestRate);

    /** Measures one block; the state carries over, so a programme fed in
        pieces reads exactly as one fed whole. */
    void processBlock (const juce::AudioBuffer<float>& block);

    void reset();

    float getShortTermLoudness() const noexcept        { return shortTermLoudness; }
    float getMaximumShortTermLoudness() const noexcept { return maxShortTermLoudness; }
    float getMomentaryLoudness() const noexcept        { return momentaryLoudness; }
    float getMaximumMomentaryLoudness() const noexcept { return maxMomentaryLoudness; }
    float getIntegratedLoudness() const noexcept       { return integratedLoudness; }
    float getLoudnessRangeStart() const noexcept       { return rangeStart; }
    float getLoudnessRangeEnd() const noexcept         { return rangeEnd; }
    float getLoudnessRange() const noexcept            { return rangeEnd - rangeStart; }
    double getMeasurementDuration() const noexcept     { return gatingBlockCount * 0.1; }
    int getBinsPerSecond() const noexcept              { return numBins / 3; }

    /** Per-channel loudness of the last 400 ms. */
    std::vector<float> getMomentaryLoudnessForIndividualChannels() const;

    void setFreezeLoudnessRangeOnSilence (bool shouldFreeze) noexcept { freezeRangeOnSilence = shouldFreeze; }

private:
    /** One gated measurement: the blocks above the absolute gate, the
        relative gate they set and the 0.1 LU histogram of all blocks. */
    struct GateState
    {
        int count = 0;
        double sum = 0.0;
        double relativeGate = -70.0;
        std::map<int, int> histogram;

        /** Adds a block of weighted mean square z; the relative gate lies
            relativeOffsetDb below the mean of the blocks above -70. True
            when that gate lies below the loudest block, so the figure can
            be recomputed from the histogram. */
        bool addBlock (double z, double relativeOffsetDb);
    };

    void completeBin (int channels);
    void gatingStep (int channels);
    void integratedGatingStep (double z400);
    void rangeGatingStep (double z3s);

    juce::AudioBuffer<float> measurement { 2, 2048 };
    SecondOrderIIRFilter headFilter { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
    SecondOrderIIRFilter highPassFilter { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };

    int numBins = 0, samplesPerBin = 0, samplesInAllBins = 0, binsPer400ms = 0, samplesIn400ms = 0, binsPer100ms = 0;
    int binsSinceGating = 1;
    int gatingBlockCount = 0;

    std::vector<std::vector<double>> bins;
    int currentBin = 0;
    int samplesInCurrentBin = 0;
    juce::int64 completedBins = 0; ///< since reset; gating waits for full 400 ms and 3 s windows
    std::vector<double> meanSquare3s, meanSquare400ms, weights;
    std::vector<float> channelMomentary;

    GateState integratedGate, rangeGate;

    float integratedLoudness = floorLufs, shortTermLoudness = floorLufs, maxShortTermLoudness = floorLufs;
    float momentaryLoudness = floorLufs, maxMomentaryLoudness = floorLufs;
    float rangeStart = floorLufs, rangeEnd = floorLufs;
    bool freezeRangeOnSilence = false;
    bool currentBlockSilent = false;
};

} // namespace sorvel::dsp
