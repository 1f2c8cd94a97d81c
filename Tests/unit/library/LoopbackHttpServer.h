#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <map>

namespace sorvel::tests::library
{

/** A tiny HTTP/1.0 server on 127.0.0.1 for the download tests: each path has
    a fixed status and body; unknown paths get 404 with a short body. One
    connection at a time, closed after the response. Counts the requests. */
class LoopbackHttpServer : private juce::Thread
{
public:
    struct Route
    {
        int status = 200;
        juce::MemoryBlock body;
    };

    LoopbackHttpServer() : juce::Thread ("LoopbackHttpServer")
    {
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~LoopbackHttpServer() override
    {
        signalThreadShouldExit();
        listener.close();
        stopThread (10000);
    }

    bool isListening() const { return listener.getBoundPort() > 0; }
    int port() const { return listener.getBoundPort(); }
    juce::String url (const juce::String& path) const { return "http://127.0.0.1:" + juce::String (port()) + path; }

    void setRoute (const juce::String& path, int status, const juce::MemoryBlock& body)
    {
        const juce::ScopedLock sl (lock);
        routes[path] = { status, body };
    }

    int requestCount() const { return requests.load(); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr)
                return;
            serve (*client);
        }
    }

    void serve (juce::StreamingSocket& client)
    {
        juce::String request;
        char buffer[1024];
        while (! request.contains ("\r\n\r\n") && request.length() < 16384)
        {
            if (client.waitUntilReady (true, 5000) != 1)
                return;
            const int n = client.read (buffer, (int) sizeof (buffer), false);
            if (n <= 0)
                return;
            request += juce::String::fromUTF8 (buffer, n);
        }
        ++requests;

        const auto path = request.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
        Route route { 404, {} };
        {
            const juce::ScopedLock sl (lock);
            if (auto it = routes.find (path); it != routes.end())
                route = it->second;
            else
                route.body.append ("not found", 9);
        }

        const juce::String head = "HTTP/1.0 " + juce::String (route.status) + (route.status == 200 ? " OK" : " Not Found")
                                  + "\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                  + juce::String ((juce::int64) route.body.getSize()) + "\r\nConnection: close\r\n\r\n";
        client.write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8());
        if (route.body.getSize() > 0)
            client.write (route.body.getData(), (int) route.body.getSize());
        client.close();
    }

    juce::StreamingSocket listener;
    juce::CriticalSection lock;
    std::map<juce::String, Route> routes;
    std::atomic<int> requests { 0 };
};

/** A port on 127.0.0.1 that nothing listens on (bound once, then released). */
inline int closedLoopbackPort()
{
    juce::StreamingSocket probe;
    if (! probe.createListener (0, "127.0.0.1"))
        return 1;
    const int port = probe.getBoundPort();
    probe.close();
    return port;
}

} // namespace sorvel::tests::library
