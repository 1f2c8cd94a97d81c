#include "ChannelConversion.h"

namespace sorvel::dsp
{

namespace
{
    constexpr float kConvHalfRoot = 0.70710677f;
    constexpr float kConvLfe = 0.1f;
    constexpr float kConvFront = 0.5857864f;
    constexpr float kConvFrontSide = 0.41421354f;
    constexpr float kConvSix = 0.2928932f;
    constexpr float kConvEightFront = 0.34314573f;
    constexpr float kConvEightSide = 0.24264067f;
    constexpr float kConvEightBack = 0.17157286f;

    /** Adds gain × source channel s into destination channel d when both exist. */
    struct ChannelConvMixer
    {
        const juce::AudioBuffer<float>& src;
        juce::AudioBuffer<float>& dst;
        int n;

        void add (int d, int s, float gain) const
        {
            if (d < dst.getNumChannels() && s < src.getNumChannels() && gain != 0.0f)
                dst.addFrom (d, 0, src, s, 0, n, gain);
        }
    };

    void convStereoMonoWeights (int mode, float& left, float& right)
    {
        switch (mode)
        {
            case 0: left = right = kConvHalfRoot; break;
            case 1: left = right = 0.5f; break;
            case 2: left = 1.0f; right = 0.0f; break;
            case 3: left = 0.0f; right = 1.0f; break;
            case 4: left = right = 1.0f; break;
            default: left = right = 0.0f; break;
        }
        const float sum = std::abs (left) + std::abs (right);
        if (sum > 1.0f)
        {
            left /= sum;
            right /= sum;
        }
    }
} // namespace

void convertChannels (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination, int monoDownmixMode)
{
    const juce::ScopedNoDenormals noDenormals;
    if (! destination.hasBeenCleared())
        destination.clear();

    const int S = source.getNumChannels(), D = destination.getNumChannels();
    const int n = juce::jmin (source.getNumSamples(), destination.getNumSamples());
    if (S == 0 || D == 0 || n == 0)
        return;

    const ChannelConvMixer mix { source, destination, n };
    if (S == D)
    {
        for (int c = 0; c < S; ++c)
            mix.add (c, c, 1.0f);
        return;
    }

    // Surround up-mixes: D0.. D7 by rule, then a repeating pattern from D8 on.
    auto upmixFromStereoPair = [&] (int firstBack, int secondBack)
    {
        mix.add (0, 0, 1.0f);
        mix.add (1, 1, 1.0f);
        mix.add (2, 0, kConvHalfRoot); mix.add (2, 1, kConvHalfRoot);
        mix.add (3, 0, kConvLfe); mix.add (3, 1, kConvLfe);
        mix.add (4, firstBack, 1.0f); mix.add (5, secondBack, 1.0f);
        mix.add (6, firstBack, 1.0f); mix.add (7, secondBack, 1.0f);
    };

    if (S == 2 && D == 1)
    {
        float left = 0.0f, right = 0.0f;
        convStereoMonoWeights (monoDownmixMode, left, right);
        mix.add (0, 0, left);
        mix.add (0, 1, right);
    }
    else if (S == 2 && D == 4)
    {
        mix.add (0, 0, 1.0f); mix.add (1, 1, 1.0f); mix.add (2, 0, 1.0f); mix.add (3, 1, 1.0f);
    }
    else if (S == 2 && (D == 3 || D >= 5))
    {
        upmixFromStereoPair (0, 1);
        for (int j = 8; j < D; ++j)
            mix.add (j, j % 2, 1.0f);
    }
    else if (S == 1 && (D == 2 || D == 4))
    {
        for (int d = 0; d < D; ++d)
            mix.add (d, 0, 1.0f);
    }
    else if (S == 1 && (D == 3 || D >= 5))
    {
        for (int d = 0; d < D; ++d)
            mix.add (d, 0, d == 3 ? kConvLfe : 1.0f);
    }
    else if (S == 3 && D == 2)
    {
        mix.add (0, 0, kConvFront); mix.add (0, 2, kConvFrontSide);
        mix.add (1, 1, kConvFront); mix.add (1, 2, kConvFrontSide);
    }
    else if (S == 4 && D == 2)
    {
        mix.add (0, 0, kConvFront); mix.add (0, 2, kConvFrontSide);
        mix.add (1, 1, kConvFront); mix.add (1, 3, kConvFrontSide);
    }
    else if (S == 4 && D >= 5)
    {
        upmixFromStereoPair (2, 3);
        for (int j = 8; j < D; ++j)
            mix.add (j, j % 4, 1.0f);
    }
    else if (S == 6 && D == 2)
    {
        mix.add (0, 0, kConvFrontSide); mix.add (0, 2, kConvSix); mix.add (0, 4, kConvSix);
        mix.add (1, 1, kConvFrontSide); mix.add (1, 2, kConvSix); mix.add (1, 5, kConvSix);
    }
    else if (S == 6 && D == 4)
    {
        mix.add (0, 0, kConvFront); mix.add (0, 2, kConvFrontSide);
        mix.add (1, 1, kConvFront); mix.add (1, 2, kConvFrontSide);
        mix.add (2, 4, kConvFront); mix.add (3, 5, kConvFront);
    }
    else if (S == 6 && D >= 7)
    {
        for (int c = 0; c < 6; ++c)
            mix.add (c, c, 1.0f);
        mix.add (6, 4, 1.0f); mix.add (7, 5, 1.0f);
        for (int j = 8; j < D; ++j)
            mix.add (j, j % 6, 1.0f);
    }
    else if (S >= 7 && D == 2)
    {
        mix.add (0, 0, kConvEightFront); mix.add (0, 2, kConvEightSide); mix.add (0, 4, kConvEightSide); mix.add (0, 6, kConvEightBack);
        mix.add (1, 1, kConvEightFront); mix.add (1, 2, kConvEightSide); mix.add (1, 5, kConvEightSide);
        mix.add (1, S == 7 ? 6 : 7, kConvEightBack);
    }
    else if (S >= 7 && D == 4)
    {
        mix.add (0, 0, kConvFront); mix.add (0, 2, kConvFrontSide);
        mix.add (1, 1, kConvFront); mix.add (1, 2, kConvFrontSide);
        mix.add (2, 4, kConvFront); mix.add (2, 6, kConvFrontSide);
        mix.add (3, 5, kConvFront);
        if (S >= 8) mix.add (3, 7, kConvFrontSide);
    }
    else if (S >= 7 && D == 6)
    {
        for (int c = 0; c < 4; ++c)
            mix.add (c, c, kConvFront);
        mix.add (4, 4, kConvFront); mix.add (4, 6, kConvFrontSide);
        mix.add (5, 5, kConvFront);
        if (S >= 8) mix.add (5, 7, kConvFrontSide);
    }
    else if (S >= 3 && D == 1)
    {
        for (int s = 0; s < S; ++s)
            mix.add (0, s, 1.0f / (float) S);
    }
    else
    {
        for (int c = 0; c < juce::jmin (S, D); ++c)
            mix.add (c, c, 1.0f);
    }
}

} // namespace sorvel::dsp
