#pragma once

#include <sorvel_core/interfaces/IUnifiedGraphBuildSource.h>

#include <audio_engine/graph/Node.h>

#include <memory>
#include <string>

/**
    What the audio engine builder returns: a code (0 success), a message
    (empty on success) and the root of the built playback graph. The root can
    be taken once; afterwards the result still answers code and message.
*/
class AudioEngineGraphBuildResult final : public sorvel::GraphBuildResult
{
public:
    AudioEngineGraphBuildResult (uint8_t errorCode, std::string text, std::unique_ptr<audioengine::graph::Node> rootNode)
        : code (errorCode), message (std::move (text)), root (std::move (rootNode)) {}

    ~AudioEngineGraphBuildResult() override { root.reset(); }

    uint8_t getErrorCode() const override      { return code; }
    std::string getMessage() const override    { return message; }

    /** The root (null when none or taken). */
    audioengine::graph::Node* getRootNode() const noexcept { return root.get(); }

    /** Moves the root out; the result keeps a null root. */
    std::unique_ptr<audioengine::graph::Node> takeRootNode() noexcept { return std::move (root); }

private:
    uint8_t code = 0;
    std::string message;
    std::unique_ptr<audioengine::graph::Node> root;
};
