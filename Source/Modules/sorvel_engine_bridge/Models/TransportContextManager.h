#pragma once

#include <atomic>

class SorvelNodeGraph;
namespace audioengine { class TransportControl; }

namespace sorvel
{

class IAudioSession;

/**
    The one gate through which a node graph asks for its session's playback
    context. Each graph owns one and binds it to the session it is connected
    to, or unbinds it (a null session) when it disconnects. The rate limit and
    the refusals of the requests themselves come with the preview session.
*/
class TransportContextManager
{
public:
    virtual ~TransportContextManager() = default;

    /** Binds to the graph and, when the session is an AudioSession with an
        Edit, to that Edit's transport (else to none); clears the timing state
        and the audio-thread flag. */
    virtual void configure (SorvelNodeGraph* graph, IAudioSession* session);

    /** Stores the audio thread's "inside the graph's processing" flag. */
    virtual void setAudioThreadProcessing (bool processing) noexcept;

    /** configure with the transport given directly. */
    void bind (SorvelNodeGraph* graph, audioengine::TransportControl* transport);

    SorvelNodeGraph* getGraph() const noexcept                    { return graph; }
    audioengine::TransportControl* getTransport() const noexcept  { return transport; }
    bool isAudioThreadProcessing() const noexcept                 { return audioThreadProcessing.load(); }

private:
    // Changed only by configure and bind, which the graph calls on the message thread.
    SorvelNodeGraph* graph = nullptr;
    audioengine::TransportControl* transport = nullptr;

    std::atomic<uint64_t> lastRequestMs { 0 }, lastCheckMs { 0 };
    std::atomic<bool> cachedAllocated { false };
    std::atomic<bool> audioThreadProcessing { false };
};

} // namespace sorvel
