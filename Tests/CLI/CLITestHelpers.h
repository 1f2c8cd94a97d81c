#pragma once

class GraphTestEnvironment;

/**
    Helpers the command-line suites share: one graph test environment over
    the shared test engine, created on first use, and the warm-up the test
    harness runs before the first suite so that the first graph edit of a
    suite does not pay for the node, connection and batch code's first use.
*/
namespace CLITestHelpers
{
    /** On the shared environment's graph, in one batch: an "Input" node
        "WarmupInput" and an "Output" node "WarmupOutput", channel 0 linked,
        the output made active; then, in a second batch, the graph cleared.
        Call from the harness's thread before any suite runs. */
    void preInitialise();

    /** Destroys the shared environment (graph and session on the message
        thread) and empties its holder; the next use creates a new one. */
    void resetSharedGraphEnvironment();

    /** The shared environment, created on first use (null without a test engine). */
    GraphTestEnvironment* getSharedGraphEnvironment();
}
