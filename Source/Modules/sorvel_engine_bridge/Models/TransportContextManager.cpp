#include "TransportContextManager.h"
#include "AudioSession.h"

namespace sorvel
{

void TransportContextManager::configure (SorvelNodeGraph* g, IAudioSession* session)
{
    audioengine::TransportControl* t = nullptr;

    if (auto* audioSession = dynamic_cast<AudioSession*> (session))
        t = audioSession->getTransportControl();

    bind (g, t);
}

void TransportContextManager::bind (SorvelNodeGraph* g, audioengine::TransportControl* t)
{
    graph = g;
    transport = t;
    lastRequestMs = 0;
    lastCheckMs = 0;
    cachedAllocated = false;
    audioThreadProcessing = false;
}

void TransportContextManager::setAudioThreadProcessing (bool processing) noexcept
{
    audioThreadProcessing.store (processing);
}

} // namespace sorvel
