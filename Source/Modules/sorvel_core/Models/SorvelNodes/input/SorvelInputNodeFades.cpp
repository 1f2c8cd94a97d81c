// The input node's fades: the curve shapes, their application at a file
// position, and the hand-over of fade settings between the node's fields,
// its four fade parameters and the editors, on whichever thread they change.

#include "SorvelInputNode.h"
#include <sorvel_core/utils/MessageThreadCheck.h>
#include "SorvelInputNodeListeners.h"

#include <sorvel_core/utils/FadeCurveLUT.h>

#include <cmath>

namespace SorvelNodes
{

namespace
{
    /** Gain of a curve at v: from its table when one is set, else the formula. */
    float curveGain (const float* table, int curve, float v) noexcept
    {
        return table != nullptr ? sorvel::FadeCurveLUT::readTable (table, v) : sorvel::FadeCurveLUT::computeCurve (v, curve);
    }

    /** Restores the suppression flag's earlier state on scope exit. */
    struct ScopedSuppression
    {
        explicit ScopedSuppression (std::atomic<bool>& f) : flag (f), previous (f.exchange (true)) {}
        ~ScopedSuppression() { flag.store (previous); }
        std::atomic<bool>& flag;
        const bool previous;
    };
}

float SorvelInputNode::computeFadeGain (float x, FadeCurve curve) noexcept
{
    return sorvel::FadeCurveLUT::computeCurve (x, (int) curve);
}

SorvelInputNode::FadeCurve SorvelInputNode::sanitizeFadeCurveValue (float value) noexcept
{
    if (! std::isfinite (value))
        return FadeCurve::Linear;

    const float r = std::round (value);  // halves away from zero
    return r < 0.0f ? FadeCurve::Linear : (r > 7.0f ? FadeCurve::SquareRoot : (FadeCurve) (int) r);
}

void SorvelInputNode::applyFades (juce::AudioBuffer<float>& buffer, int64_t startSample, int numSamples) noexcept
{
    applyFadesAt (buffer, startSample, numSamples, processingSampleRate());
}

void SorvelInputNode::applyFadesAt (juce::AudioBuffer<float>& buffer, int64_t a, int n, double r) noexcept
{
    const int c = buffer.getNumChannels();
    const double inMs = fadeInMs.load(), outMs = fadeOutMs.load();

    if (n < 1 || ! (r > 0.0) || c < 1 || (inMs <= 0.0 && outMs <= 0.0))
        return;

    int64_t e = inMs > 0.0 ? std::llround (inMs / 1000.0 * r) : 0;
    int64_t f = outMs > 0.0 ? std::llround (outMs / 1000.0 * r) : 0;

    if (e < 1 && f < 1)
        return;

    const double clipSeconds = clipLengthSeconds.load();
    const int64_t h = clipSeconds > 0.0 ? std::llround (clipSeconds * r) : 0;

    if (h > 0)
    {
        // Fades longer than the clip together share it in proportion.
        if (e >= 1 && f >= 1 && e + f > h)
        {
            e = std::llround ((double) h / (double) (e + f) * (double) e);
            f = h - e;
        }

        e = juce::jlimit ((int64_t) 0, h, e);
        f = juce::jlimit ((int64_t) 0, h, f);
    }

    const bool fadeOutActive = f >= 1 && h >= 1;
    const int64_t l = juce::jmax ((int64_t) 0, h - f);
    const int inCurve = fadeInCurve.load(), outCurve = fadeOutCurve.load();
    const float* inTable = fadeInTable.load();
    const float* outTable = fadeOutTable.load();
    const int inCurveSafe = inCurve >= 0 && inCurve <= 7 ? inCurve : 0;
    const int outCurveSafe = outCurve >= 0 && outCurve <= 7 ? outCurve : 0;

    buffer.setNotClear();

    for (int i = 0; i < n; ++i)
    {
        const int64_t t = juce::jmax ((int64_t) 0, a + i);
        float g = 1.0f;

        if (e > 0 && t < e)
        {
            const float v = e >= 2 ? juce::jlimit (0.0f, 1.0f, (float) ((double) t / (double) (e - 1))) : 0.0f;
            g = curveGain (inTable, inCurveSafe, v);
        }

        if (fadeOutActive && t >= l)
        {
            const float v = f >= 2 ? juce::jlimit (0.0f, 1.0f, (float) ((double) (t - l) / (double) (f - 1))) : 1.0f;
            g *= curveGain (outTable, outCurveSafe, 1.0f - v);
        }

        if (std::abs (g - 1.0f) > 0.00001f)
            for (int ch = 0; ch < c; ++ch)
                buffer.getWritePointer (ch, 0)[i] *= g;
    }
}

//==============================================================================
void SorvelInputNode::refreshFadeCurveTable (bool fadeIn) noexcept
{
    if (! sorvel::FadeCurveLUT::isInitialized())
        return;

    if (fadeIn)
        fadeInTable.store (sorvel::FadeCurveLUT::getCurveTable (fadeInCurve.load()));
    else
        fadeOutTable.store (sorvel::FadeCurveLUT::getCurveTable (fadeOutCurve.load()));
}

void SorvelInputNode::applyFadeInSettings (double timeMs, FadeCurve curve, bool writeParameters)
{
    applyFadeSettings (true, timeMs, curve, writeParameters);
}

void SorvelInputNode::applyFadeOutSettings (double timeMs, FadeCurve curve, bool writeParameters)
{
    applyFadeSettings (false, timeMs, curve, writeParameters);
}

void SorvelInputNode::applyFadeSettings (bool fadeIn, double timeMs, FadeCurve curve, bool writeParameters)
{
    if (! std::isfinite (timeMs))
        return;

    const bool messageThread = sorvel::isFrameworkMessageThreadNow();
    const double t = juce::jmax (timeMs, 0.0);
    auto& time = fadeIn ? fadeInMs : fadeOutMs;
    auto& storedCurve = fadeIn ? fadeInCurve : fadeOutCurve;

    if (std::abs (t - time.load()) <= 0.001 && (int) curve == storedCurve.load())
        return;

    time.store (t);
    storedCurve.store ((int) curve);
    refreshFadeCurveTable (fadeIn);

    if (writeParameters)
    {
        const ScopedSuppression suppress (listenerSuppression);
        setParameterValue (fadeIn ? Parameters::fadeInCurveId : Parameters::fadeOutCurveId, (float) (int) curve);
        setParameterValue (fadeIn ? Parameters::fadeInTimeId : Parameters::fadeOutTimeId, (float) t);
    }

    if (fadeChangedCallback != nullptr && messageThread)
        fadeChangedCallback (t, curve, fadeIn);
}

void SorvelInputNode::setFadeIn (double timeMs, FadeCurve curve)  { setFade (true, timeMs, curve); }
void SorvelInputNode::setFadeOut (double timeMs, FadeCurve curve) { setFade (false, timeMs, curve); }

void SorvelInputNode::setFade (bool fadeIn, double timeMs, FadeCurve curve)
{
    if (sorvel::isFrameworkMessageThreadNow())
    {
        applyFadeSettings (fadeIn, timeMs, curve, true);
        return;
    }

    applyFadeSettings (fadeIn, timeMs, curve, false);
    fadeParametersPending.store (true);

    // Writes the fields as they stand then, the other fade's included. The
    // destructor waits for a running write; a queued one is dropped.
    sorvel::threading::WeakRefDispatchHelper::postWeakRefAsync (this, postedWrites, [] (SorvelInputNode& node)
    {
        node.drainPendingFadeParameters();
    });
}

void SorvelInputNode::setFadeChangedCallback (std::function<void (double, FadeCurve, bool)> callback)
{
    fadeChangedCallback = std::move (callback);
}

void SorvelInputNode::onFadeParameterChanged (const juce::String& id, float value)
{
    if (listenerSuppression.load() || ! std::isfinite (value))
        return;

    if (id == Parameters::fadeInTimeId)
        applyFadeInSettings (fadeInTimeRange.snapToLegalValue (value), (FadeCurve) fadeInCurve.load(), false);
    else if (id == Parameters::fadeInCurveId)
        applyFadeInSettings (fadeInMs.load(), sanitizeFadeCurveValue (fadeInCurveRange.snapToLegalValue (value)), false);
    else if (id == Parameters::fadeOutTimeId)
        applyFadeOutSettings (fadeOutTimeRange.snapToLegalValue (value), (FadeCurve) fadeOutCurve.load(), false);
    else if (id == Parameters::fadeOutCurveId)
        applyFadeOutSettings (fadeOutMs.load(), sanitizeFadeCurveValue (fadeOutCurveRange.snapToLegalValue (value)), false);
}

void SorvelInputNode::attachFadeParameterListener()
{
    if (fadeListener != nullptr)
        return;

    fadeListener = std::make_unique<FadeParameterListener> (*this);
    auto& state = getParameterState();

    for (auto* id : { Parameters::fadeInTimeId, Parameters::fadeInCurveId, Parameters::fadeOutTimeId, Parameters::fadeOutCurveId })
        state.addParameterListener (id, fadeListener.get());

    const auto rangeOf = [&state] (const char* id, juce::NormalisableRange<float>& out)
    {
        if (auto* p = state.getParameter (id))
            out = p->getNormalisableRange();
    };

    rangeOf (Parameters::fadeInTimeId, fadeInTimeRange);
    rangeOf (Parameters::fadeInCurveId, fadeInCurveRange);
    rangeOf (Parameters::fadeOutTimeId, fadeOutTimeRange);
    rangeOf (Parameters::fadeOutCurveId, fadeOutCurveRange);
}

void SorvelInputNode::detachFadeParameterListener()
{
    if (fadeListener == nullptr)
        return;

    auto& state = getParameterState();

    for (auto* id : { Parameters::fadeInTimeId, Parameters::fadeInCurveId, Parameters::fadeOutTimeId, Parameters::fadeOutCurveId })
        state.removeParameterListener (id, fadeListener.get());

    fadeListener.reset();
}

} // namespace SorvelNodes
