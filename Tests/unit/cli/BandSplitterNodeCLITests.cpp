// The band splitter through the real executable in batch mode: an output
// fed from one band pin renders that band of the input.

#include "unit/cli/EffectNodeCLISuite.h"

namespace sorvel::tests
{

class BandSplitterNodeCLITests : public EffectNodeCLISuite
{
public:
    BandSplitterNodeCLITests() : EffectNodeCLISuite ("Band Splitter Node CLI Tests", "band_splitter_node_cli", "Band splitter renders") {}

    void runRenderCases() override
    {
        beginTest ("Each band pin renders its own region of the spectrum, on both channels");
        {
            // Default crossovers 100 and 350 Hz: 40 Hz lies in band 1, 5 kHz in band 3.
            struct Case { int band; double hz; bool passes; };
            const Case cases[] = { { 2, 5000.0, true }, { 0, 5000.0, false }, { 0, 40.0, true }, { 2, 40.0, false } };

            for (auto& c : cases)
            {
                const auto name = "split_band" + juce::String (c.band + 1) + "_" + juce::String ((int) c.hz);
                const auto in = sine (c.hz, 0.25f, 48000.0, 1.0);
                const auto input = writeInput (name + "_in", in, 48000.0);
                const auto preset = CLITestHelpers::createBandSplitterPreset (caseFolder (name), name + ".sorvelfx", {}, c.band);

                if (auto out = renderOne (input, preset, name))
                    for (int channel : { 0, 1 })
                    {
                        const double change = rmsDb (*out, channel, 24000, 19200) - rmsDb (in, channel, 24000, 19200);
                        if (c.passes)
                            expectWithinAbsoluteError (change, 0.0, 0.5, name);
                        else
                            expectLessThan (change, -40.0, name);
                    }
            }
        }
    }
};

static BandSplitterNodeCLITests bandSplitterNodeCLITests;

} // namespace sorvel::tests
