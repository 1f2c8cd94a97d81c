#pragma once

/** One-time costs of a test process (the engine's audio-file cache, fonts,
    glyph caches, look-and-feel resources) paid before the first suite, so
    they never count against a suite's time limit. */

/** Writes a short silent WAV file into a fresh sandbox folder and opens and
    releases one reader of it through the shared test engine's audio-file
    cache. Only the first call does anything; a later call that finds a
    different message manager than the first one logs that once per call.
    Without a shared engine no file is written. Never throws. */
void prewarmAudioFileCache();

/** Builds a small component tree (label, button, combo box) and draws a
    line of text into an image, then destroys both. Call on the message
    thread, once per process. Never throws. */
void warmUpGuiRendering();
