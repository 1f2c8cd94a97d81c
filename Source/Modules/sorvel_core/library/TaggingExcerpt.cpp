#include "TaggingExcerpt.h"
#include <sorvel_core/dsp/ProfessionalResampler.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <cmath>

namespace sorvel::library
{
namespace
{
constexpr int kExcerptBlockFrames = 8192;
constexpr double kExcerptSeconds = 10.0;
constexpr double kExcerptTaggerRate = 48000.0;
constexpr int kExcerptSpareOutput = 64;
} // namespace

TaggingExcerpt decodeTaggingExcerpt (const juce::File& file, const std::function<bool()>& shouldStop)
{
    TaggingExcerpt excerpt;
    auto reader = createReaderForFile (file);
    if (reader == nullptr)
    {
        excerpt.error = "reader_open_failed";
        return excerpt;
    }

    const auto length = reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    const double sampleRate = reader->sampleRate;
    if (length < 1 || channels < 1 || ! (sampleRate > 0.0))
    {
        excerpt.error = "structural_zero (len=" + juce::String (length) + " ch=" + juce::String (channels)
                        + " sr=" + juce::String (sampleRate) + ")";
        return excerpt;
    }

    const auto n = juce::jmin ((juce::int64) std::llround (sampleRate * kExcerptSeconds), length);
    const auto start = juce::jmax ((juce::int64) 0, (length - n) / 2);

    juce::AudioBuffer<float> block (channels, kExcerptBlockFrames);
    std::vector<float> mono;
    mono.reserve ((size_t) n);
    for (juce::int64 done = 0; done < n;)
    {
        if (shouldStop && shouldStop())
        {
            excerpt.cancelled = true;
            return excerpt;
        }
        if (! block.hasBeenCleared())
            block.clear();
        const int m = (int) std::min<juce::int64> (n - done, (juce::int64) kExcerptBlockFrames);
        if (! reader->read (&block, 0, m, start + done, true, true))
        {
            excerpt.error = "read_failed (at sample " + juce::String (start + done) + ")";
            return excerpt;
        }
        for (int i = 0; i < m; ++i)
        {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += block.getSample (c, i);
            mono.push_back (sum / (float) channels);
        }
        done += m;
    }

    excerpt.sampleRate = sampleRate;
    if (! mono.empty() && std::abs (sampleRate - kExcerptTaggerRate) > 1e-6)
    {
        dsp::ProfessionalResampler resampler (1, dsp::ProfessionalResampler::Quality::Good);
        resampler.prepare (sampleRate, kExcerptTaggerRate, (int) mono.size());
        std::vector<float> converted ((size_t) juce::jmax (1, resampler.getOutputSize ((int) mono.size()) + kExcerptSpareOutput));
        const int produced = resampler.processChannel (0, mono.data(), (int) mono.size(), converted.data(), (int) converted.size());
        if (produced < 1)
        {
            excerpt.error = "resample_failed";
            return excerpt;
        }
        converted.resize ((size_t) produced);
        mono = std::move (converted);
        excerpt.sampleRate = kExcerptTaggerRate;
    }

    excerpt.samples = std::move (mono);
    excerpt.ok = true;
    return excerpt;
}

} // namespace sorvel::library
