#pragma once

#include <juce_dsp/juce_dsp.h>

namespace SorvelNodes
{

/** The interpolation kinds of the reverb delay lines: third-order Lagrange
    for the FDN's modulated feedback lines, all-pass (Thiran) for the plate's
    modulated all-passes; every other line reads linearly. */
using LagrangeInterpolation = juce::dsp::DelayLineInterpolationTypes::Lagrange3rd;
using ThiranInterpolation = juce::dsp::DelayLineInterpolationTypes::Thiran;

} // namespace SorvelNodes
