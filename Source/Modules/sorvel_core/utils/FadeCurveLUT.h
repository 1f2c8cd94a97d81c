#pragma once

namespace sorvel
{

/**
    Process-wide gain tables of the eight input-node fade curves and the four
    engine fade shapes, 4096 points each (point j holds the value at j / 4095),
    so that fades cost a table read per sample instead of a transcendental
    function on the audio thread.

    initialize fills them once per process (std::call_once: concurrent first
    callers wait for the one that fills); afterwards they never change and are
    read from any thread without a lock. Callers check isInitialized and use
    computeCurve while the tables are not ready.
*/
struct FadeCurveLUT
{
    static constexpr int tableSize = 4096;
    static constexpr int numCurves = 8;  ///< Linear, Logarithmic, Exponential, S-Curve, Cosine, EqualPower, Parabolic, SquareRoot
    static constexpr int numShapes = 4;  ///< Linear, Convex, Concave, SCurve

    /** Fills every table once; later and concurrent calls wait and return. Any thread. */
    static void initialize();

    static bool isInitialized() noexcept;

    /** The interpolated curve value at x; a curve outside 0..7 gives x
        clamped to 0..1. Does not check isInitialized (zeros before it). */
    static float lookupCurve (int curve, float x) noexcept;

    /** The same for the engine shapes 0..3. */
    static float lookupShape (int shape, float x) noexcept;

    /** The 4096 points of a curve (Linear for an index outside 0..7), or null
        before initialize. */
    static const float* getCurveTable (int curve) noexcept;

    /** The same for the shapes (Linear outside 0..3). */
    static const float* getShapeTable (int shape) noexcept;

    /** Reads a 4096-point table at position x (clamped to 0..1; NaN reads as
        0) with linear interpolation between neighbouring points. */
    static float readTable (const float* table, float x) noexcept;

    /** The engine shape closest to a fade curve. */
    static int mapCurveToShape (int curve) noexcept;

    /** The curve formula itself, single precision, x and result clamped to
        0..1; an unknown index evaluates as Linear. */
    static float computeCurve (float x, int curve) noexcept;

    /** The shape formula itself, as computeCurve. */
    static float computeShape (float x, int shape) noexcept;
};

} // namespace sorvel
