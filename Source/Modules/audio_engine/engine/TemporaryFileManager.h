#pragma once

#include <juce_core/juce_core.h>

namespace audioengine
{

class Engine;

/** The engine's folder for temporary files: the cache folder's "Temporary". */
class TemporaryFileManager
{
public:
    explicit TemporaryFileManager (Engine&);

    /** The folder, created again when it has gone missing. */
    juce::File getTempDirectory() const;

private:
    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TemporaryFileManager)
};

} // namespace audioengine
