// The panner's speaker layouts and gain laws: fixed data and pure functions,
// callable from the audio thread (no allocation, no state, no locks).
#include "SorvelPannerNode.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using PannerNodeT = SorvelPannerNode;
using Row = SorvelPannerNode::LayoutRow;

constexpr float halfPi = 1.5707964f;
constexpr float sqrt2 = 1.4142135f;
constexpr float minusThreeDb = 0.707107f;

enum : int { L = PannerNodeT::FrontLeft, R = PannerNodeT::FrontRight, C = PannerNodeT::Centre, LF = PannerNodeT::LFE, Ls = PannerNodeT::SideLeft, Rs = PannerNodeT::SideRight,
             Lb = PannerNodeT::RearLeft, Rb = PannerNodeT::RearRight, Htfl = PannerNodeT::HeightFrontLeft, Htfr = PannerNodeT::HeightFrontRight,
             Htbl = PannerNodeT::HeightRearLeft, Htbr = PannerNodeT::HeightRearRight };

Row row (int layout, int variant, std::initializer_list<int> roles)
{
    Row r;
    r.layout = layout;
    r.variant = variant;
    r.numChannels = (int) roles.size();
    int i = 0;
    for (auto role : roles)
        r.roles[(size_t) i++] = role;
    return r;
}

/** The 24 rows, built once on first use. */
const std::array<Row, 24>& layoutTable()
{
    static const std::array<Row, 24> table {
        row (0, 0, { L, R }), row (0, 1, { L, R }), row (0, 2, { L, R }), row (0, 3, { L, R }),
        row (1, 0, { L, R, C }), row (1, 1, { L, C, R }), row (1, 2, { C, L, R }), row (1, 3, { L, R, C }),
        row (2, 0, { L, R, Lb, Rb }), row (2, 1, { L, R, Lb, Rb }), row (2, 2, { L, R, Lb, Rb }), row (2, 3, { L, R, Lb, Rb }),
        row (3, 0, { L, R, C, LF, Ls, Rs }), row (3, 1, { L, C, R, Ls, Rs, LF }), row (3, 2, { C, L, R, Ls, Rs, LF }), row (3, 3, { L, R, C, Ls, Rs, LF }),
        row (4, 0, { L, R, C, LF, Ls, Rs, Lb, Rb }), row (4, 1, { L, C, R, Ls, Rs, LF, Lb, Rb }),
        row (4, 2, { C, L, R, Ls, Rs, Lb, Rb, LF }), row (4, 3, { L, R, C, Ls, Rs, Lb, Rb, LF }),
        row (5, 0, { L, R, C, LF, Ls, Rs, Lb, Rb, Htfl, Htfr, Htbl, Htbr }), row (5, 1, { L, C, R, Ls, Rs, LF, Lb, Rb, Htfl, Htfr, Htbl, Htbr }),
        row (5, 2, { C, L, R, Ls, Rs, Lb, Rb, LF, Htfl, Htfr, Htbl, Htbr }), row (5, 3, { L, R, C, Ls, Rs, Lb, Rb, Htfl, Htfr, Htbl, Htbr, LF }),
    };

    return table;
}

bool isLeftRole (int role)  { return role == L || role == Ls || role == Lb || role == Htfl || role == Htbl; }
bool isRightRole (int role) { return role == R || role == Rs || role == Rb || role == Htfr || role == Htbr; }
bool isHeightRole (int role) { return role >= Htfl && role <= Htbr; }

int mirrorOf (int role)
{
    switch (role)
    {
        case L: return R;       case R: return L;
        case Ls: return Rs;     case Rs: return Ls;
        case Lb: return Rb;     case Rb: return Lb;
        case Htfl: return Htfr; case Htfr: return Htfl;
        case Htbl: return Htbr; case Htbr: return Htbl;
        default: return PannerNodeT::None;
    }
}

int heightCounterpartOf (int role)
{
    switch (role)
    {
        case L: return Htfl;
        case R: return Htfr;
        case Ls: case Lb: return Htbl;
        case Rs: case Rb: return Htbr;
        default: return PannerNodeT::None;
    }
}

int roleAt (const Row& r, int channel) { return channel < r.numChannels ? r.roles[(size_t) channel] : PannerNodeT::None; }

/** The first channel of a role among the first n channels of a row, or -1. */
int firstChannelOf (const Row& r, int role, int n)
{
    for (int i = 0; i < juce::jmin (n, r.numChannels); ++i)
        if (r.roles[(size_t) i] == role)
            return i;
    return -1;
}
} // namespace

//==============================================================================
std::pair<float, float> SorvelPannerNode::computePanLawGains (float x, int law) noexcept
{
    x = juce::jlimit (0.0f, 1.0f, x);
    const float a = x * halfPi;

    switch (law)
    {
        case Linear:     return { 1.0f - x, x };
        case Compromise: return { 0.462f * std::cos (a) + 0.538f * (1.0f - x), 0.462f * std::sin (a) + 0.538f * x };
        case ZeroDB:     return { juce::jmin (1.0f, sqrt2 * std::cos (a)), juce::jmin (1.0f, sqrt2 * std::sin (a)) };
        default:         return { std::cos (a), std::sin (a) };
    }
}

float SorvelPannerNode::computeCentreGain (float x, int law) noexcept
{
    const float c = juce::jlimit (0.0f, 1.0f, 1.0f - 2.0f * std::abs (x - 0.5f));

    switch (law)
    {
        case Linear:     return c;
        case Compromise: return 0.462f * std::sqrt (c) + 0.538f * c;
        case ZeroDB:     return juce::jmin (1.0f, sqrt2 * std::sqrt (c));
        default:         return std::sqrt (c);
    }
}

void SorvelPannerNode::normaliseGains (Gains& gains, int n, int law) noexcept
{
    n = juce::jlimit (0, maxChannels, n);

    if (law != ZeroDB)
    {
        float s = 0.0f;

        if (law == EqualPower || law == Compromise)
        {
            for (int i = 0; i < n; ++i) s += gains[(size_t) i] * gains[(size_t) i];
            if (s > 1.0f)
            {
                const float k = 1.0f / std::sqrt (s);
                for (int i = 0; i < n; ++i) gains[(size_t) i] *= k;
            }
        }
        else
        {
            for (int i = 0; i < n; ++i) s += std::abs (gains[(size_t) i]);
            if (s > 1.0f)
            {
                const float k = 1.0f / s;
                for (int i = 0; i < n; ++i) gains[(size_t) i] *= k;
            }
        }
    }

    for (int i = n; i < maxChannels; ++i)
        gains[(size_t) i] = 0.0f;
}

bool SorvelPannerNode::layoutSupportsHeight (int layout) noexcept { return layout == Atmos714; }

int SorvelPannerNode::layoutChannelCount (int layout) noexcept
{
    switch (juce::jlimit (0, 5, layout))
    {
        case LCR: return 3;
        case Quad: return 4;
        case Surround51: return 6;
        case Surround71: return 8;
        case Atmos714: return 12;
        default: return 2;
    }
}

const SorvelPannerNode::LayoutRow& SorvelPannerNode::findLayoutRow (int layout, int variant) noexcept
{
    const auto& table = layoutTable();

    for (auto& r : table)
        if (r.layout == layout && r.variant == variant)
            return r;

    for (auto& r : table)
        if (r.layout == layout && r.variant == 0)
            return r;

    jassertfalse; // no row for this layout
    return table.front();
}

bool SorvelPannerNode::layoutHasCentre (int layout) noexcept
{
    const auto& r = findLayoutRow (juce::jlimit (0, 5, layout), 0);
    return firstChannelOf (r, Centre, r.numChannels) >= 0;
}

bool SorvelPannerNode::layoutHasLfe (int layout) noexcept
{
    const auto& r = findLayoutRow (juce::jlimit (0, 5, layout), 0);
    return firstChannelOf (r, LFE, r.numChannels) >= 0;
}

int SorvelPannerNode::layoutForChannelCount (int n) noexcept
{
    if (n >= 12) return Atmos714;
    if (n >= 8)  return Surround71;
    if (n >= 6)  return Surround51;
    if (n >= 4)  return Quad;
    if (n == 3)  return LCR;
    return Stereo;
}

//==============================================================================
void SorvelPannerNode::calculateSpeakerGains (float x, float y, float z, int layout, int variant, int law, int numOutputs,
                                              Gains& gains, float lfeSend, float centrePercent) const noexcept
{
    calculateSpeakerGains (x, y, z, layout, findLayoutRow (layout, variant), law, numOutputs, gains, lfeSend, centrePercent);
}

void SorvelPannerNode::calculateSpeakerGains (float x, float y, float z, int layout, const LayoutRow& r, int law, int numOutputs,
                                              Gains& gains, float lfeSend, float centrePercent) noexcept
{
    gains.fill (0.0f);

    if (numOutputs < 1)
        return;

    if (layout < 2)
        y = 0.0f;

    const int n = juce::jmin (numOutputs, r.numChannels, (int) maxChannels);
    const auto [gL, gR] = computePanLawGains (x, law);
    const auto [gF, gB] = computePanLawGains (y, law);

    float gL2 = gL, gR2 = gR, cg = 0.0f;

    if (layoutHasCentre (layout))
    {
        const float c = juce::jlimit (0.0f, 1.0f, centrePercent);
        float leftPart, centrePart, rightPart;

        if (x > 0.5f)
        {
            const auto [p, q] = computePanLawGains (2.0f * x - 1.0f, law);
            leftPart = 0.0f; centrePart = p; rightPart = q;
        }
        else
        {
            const auto [p, q] = computePanLawGains (2.0f * x, law);
            leftPart = p; centrePart = q; rightPart = 0.0f;
        }

        if (law == Linear)
        {
            gL2 = (1.0f - c) * gL + c * leftPart;
            gR2 = (1.0f - c) * gR + c * rightPart;
            cg = c * centrePart;
        }
        else if (law == ZeroDB)
        {
            const float a = juce::jmin (1.0f, 2.0f * c), b = juce::jmin (1.0f, 2.0f * (1.0f - c));
            gL2 = juce::jmax (a * leftPart, b * gL);
            gR2 = juce::jmax (a * rightPart, b * gR);
            cg = a * centrePart;
        }
        else
        {
            gL2 = std::sqrt ((1.0f - c) * gL * gL + c * leftPart * leftPart);
            gR2 = std::sqrt ((1.0f - c) * gR * gR + c * rightPart * rightPart);
            cg = std::sqrt (c) * centrePart;
        }
    }

    const float frontLeft = gF * gL2, frontRight = gF * gR2, centre = gF * cg;
    const float rearLeft = gB * gL, rearRight = gB * gR;
    float sideLeft = rearLeft, sideRight = rearRight;

    if (layout == Surround71 || layout == Atmos714)
    {
        const float s = juce::jmax (0.0f, 1.0f - 2.0f * std::abs (y - 0.5f));
        sideLeft = s * gL;
        sideRight = s * gR;
    }

    float k = 1.0f, hfl = 0.0f, hfr = 0.0f, hrl = 0.0f, hrr = 0.0f;

    if (layout == Atmos714)
    {
        const float h = juce::jlimit (0.0f, 1.0f, z);
        k = 1.0f - h;
        const float centreTop = h * centre * minusThreeDb;
        hfl = h * frontLeft + centreTop;
        hfr = h * frontRight + centreTop;
        hrl = h * rearLeft;
        hrr = h * rearRight;
    }

    for (int i = 0; i < n; ++i)
    {
        float g = 0.0f;

        switch (r.roles[(size_t) i])
        {
            case L:    g = k * frontLeft; break;
            case R:    g = k * frontRight; break;
            case C:    g = k * centre; break;
            case Ls:   g = k * sideLeft; break;
            case Rs:   g = k * sideRight; break;
            case Lb:   g = k * rearLeft; break;
            case Rb:   g = k * rearRight; break;
            case Htfl: g = hfl; break;
            case Htfr: g = hfr; break;
            case Htbl: g = hrl; break;
            case Htbr: g = hrr; break;
            case LF:   g = juce::jlimit (0.0f, 1.0f, lfeSend); break;
            default:   break;
        }

        gains[(size_t) i] = g;
    }

    const int lfe = firstChannelOf (r, LFE, n);

    if (lfe >= 0)
    {
        const float lfeGain = gains[(size_t) lfe];
        gains[(size_t) lfe] = 0.0f;
        normaliseGains (gains, n, law);
        gains[(size_t) lfe] = lfeGain;
    }
    else
    {
        normaliseGains (gains, n, law);
    }
}

void SorvelPannerNode::calculateChannelPanningGains (float x, float y, int numInputs, int numOutputs, int layout, int variant, int law,
                                                     Gains& gainsLeft, Gains& gainsRight, float lfeSend) const noexcept
{
    calculateChannelPanningGains (x, y, numInputs, numOutputs, findLayoutRow (layout, variant), law, gainsLeft, gainsRight, lfeSend);
}

void SorvelPannerNode::calculateChannelPanningGains (float x, float y, int numInputs, int numOutputs, const LayoutRow& r, int law,
                                                     Gains& gainsLeft, Gains& gainsRight, float lfeSend) noexcept
{
    gainsLeft.fill (0.0f);
    gainsRight.fill (0.0f);

    if (numInputs <= 0 || numOutputs <= 0)
        return;

    numOutputs = juce::jmin (numOutputs, (int) maxChannels);

    const auto [s0, s1] = computePanLawGains (x, law);
    const auto [f, b] = computePanLawGains (y, law);

    if (numOutputs == 1)
    {
        gainsLeft[0] = s0;
        gainsRight[0] = s1;
    }
    else if (numOutputs == 2)
    {
        if (x >= 0.5f)
        {
            const auto [p, q] = computePanLawGains (2.0f * (x - 0.5f), law);
            gainsLeft[0] = p; gainsLeft[1] = q;
            gainsRight[0] = 0.0f; gainsRight[1] = 1.0f;
        }
        else
        {
            const auto [p, q] = computePanLawGains (2.0f * (0.5f - x), law);
            gainsLeft[0] = 1.0f; gainsLeft[1] = 0.0f;
            gainsRight[0] = q; gainsRight[1] = p;
        }
    }
    else
    {
        const int j = juce::jmin (r.numChannels, numOutputs);
        float B, A, W, V;

        if (x >= 0.5f)
        {
            std::tie (B, A) = computePanLawGains (2.0f * (x - 0.5f), law);
            W = 1.0f; V = 0.0f;
        }
        else
        {
            B = 1.0f; A = 0.0f;
            std::tie (W, V) = computePanLawGains (2.0f * (0.5f - x), law);
        }

        for (int i = 0; i < j; ++i)
        {
            float left = 0.0f, right = 0.0f;

            switch (r.roles[(size_t) i])
            {
                case L:  left = B * f; right = V * f; break;
                case R:  left = A * f; right = W * f; break;
                case Ls: case Lb: left = B * b; right = V * b; break;
                case Rs: case Rb: left = A * b; right = W * b; break;
                case LF: if (lfeSend > 0.0f) left = right = lfeSend / 2.0f; break;
                default: break;
            }

            gainsLeft[(size_t) i] = left;
            gainsRight[(size_t) i] = right;
        }
    }

    for (auto* gains : { &gainsLeft, &gainsRight })
    {
        float m = 0.0f;
        for (int i = 0; i < numOutputs; ++i)
            m = juce::jmax (m, std::abs ((*gains)[(size_t) i]));

        if (m > 1.0f)
            for (int i = 0; i < numOutputs; ++i)
                (*gains)[(size_t) i] /= m;
    }
}

void SorvelPannerNode::buildChannelModeMatrix (Matrix& matrix, float x, float z, float lfeSend, const ChannelMatrixContext& ctx) noexcept
{
    for (auto& r : matrix)
        r.fill (0.0f);

    if (ctx.inputRow == nullptr || ctx.outputRow == nullptr)
        return;

    const auto& out = *ctx.outputRow;
    const bool right = x >= 0.5f;
    const auto [g, h] = computePanLawGains (2.0f * std::abs (x - 0.5f), ctx.law);
    const float bedScale = ctx.outputHasHeight ? 1.0f - z : 1.0f;
    const float heightScale = ctx.outputHasHeight ? z : 0.0f;
    const float perInputLfe = ctx.lfeOutputIndex >= 0 && ctx.numSourceInputs >= 1 ? lfeSend / (float) ctx.numSourceInputs : 0.0f;
    const int numOutputs = juce::jmin (ctx.numOutputs, (int) maxChannels);

    auto addToEveryChannelOf = [&] (Gains& rowGains, int role, float v)
    {
        for (int k = 0; k < juce::jmin (numOutputs, out.numChannels); ++k)
            if (out.roles[(size_t) k] == role)
                rowGains[(size_t) k] += v;
    };

    auto add = [&] (Gains& rowGains, int role, float v)
    {
        if (v <= 1.0e-7f)
            return;

        const int k = firstChannelOf (out, role, numOutputs);

        if (k >= 0)
        {
            if (! ctx.outputHasHeight || isHeightRole (role))
            {
                rowGains[(size_t) k] += v;
                return;
            }

            rowGains[(size_t) k] += v * bedScale;

            if (role == C)
            {
                addToEveryChannelOf (rowGains, Htfl, v * heightScale * minusThreeDb);
                addToEveryChannelOf (rowGains, Htfr, v * heightScale * minusThreeDb);
            }
            else
            {
                const int counterpart = firstChannelOf (out, heightCounterpartOf (role), numOutputs);
                if (counterpart >= 0)
                    rowGains[(size_t) counterpart] += v * heightScale;
            }

            return;
        }

        const float folded = v * minusThreeDb;

        switch (role)
        {
            case Ls: case Lb: case Htfl: case Htbl: addToEveryChannelOf (rowGains, L, folded); break;
            case Rs: case Rb: case Htfr: case Htbr: addToEveryChannelOf (rowGains, R, folded); break;
            case C: addToEveryChannelOf (rowGains, L, folded); addToEveryChannelOf (rowGains, R, folded); break;
            default: addToEveryChannelOf (rowGains, L, folded); break;
        }
    };

    for (int i = 0; i < juce::jmin (ctx.numInputs, (int) maxChannels); ++i)
    {
        const int role = roleAt (*ctx.inputRow, i);
        auto& rowGains = matrix[(size_t) i];

        if (role == None)
            continue;

        if (role == LFE)
        {
            if (ctx.lfeOutputIndex >= 0)
                rowGains[(size_t) ctx.lfeOutputIndex] += 1.0f;
            continue;
        }

        if (perInputLfe > 0.0f)
            rowGains[(size_t) ctx.lfeOutputIndex] += perInputLfe;

        if (isLeftRole (role))
        {
            add (rowGains, role, right ? g : 1.0f);
            add (rowGains, mirrorOf (role), right ? h : 0.0f);
        }
        else if (isRightRole (role))
        {
            add (rowGains, role, right ? 1.0f : g);
            add (rowGains, mirrorOf (role), right ? 0.0f : h);
        }
        else if (role == C)
        {
            if (g > 1.0e-7f)
            {
                const int centre = firstChannelOf (out, C, numOutputs);

                if (centre >= 0)
                {
                    if (ctx.outputHasHeight)
                    {
                        rowGains[(size_t) centre] += bedScale * g;
                        addToEveryChannelOf (rowGains, Htfl, heightScale * g * minusThreeDb);
                        addToEveryChannelOf (rowGains, Htfr, heightScale * g * minusThreeDb);
                    }
                    else
                    {
                        rowGains[(size_t) centre] += g;
                    }
                }
                else
                {
                    addToEveryChannelOf (rowGains, L, g * minusThreeDb);
                    addToEveryChannelOf (rowGains, R, g * minusThreeDb);
                }
            }

            add (rowGains, right ? R : L, h);
        }
    }
}

void SorvelPannerNode::applyHeightToGains (Gains& gains, float z, const LayoutRow& outputRow, int numOutputs) noexcept
{
    const auto copy = gains;
    const int n = juce::jmin (numOutputs, outputRow.numChannels, (int) maxChannels);

    for (int i = 0; i < n; ++i)
    {
        const int role = outputRow.roles[(size_t) i];

        if (isHeightRole (role))
            gains[(size_t) i] *= z;
        else if (role != None && role != LFE)
            gains[(size_t) i] *= 1.0f - z;
    }

    for (int j = 0; j < n; ++j)
    {
        const int counterpart = heightCounterpartOf (outputRow.roles[(size_t) j]);

        if (counterpart == None)
            continue;

        const int k = firstChannelOf (outputRow, counterpart, n);
        if (k >= 0)
            gains[(size_t) k] += z * copy[(size_t) j];
    }
}

} // namespace SorvelNodes
