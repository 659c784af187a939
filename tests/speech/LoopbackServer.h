#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the speech tests: it answers
// connections one at a time from a script of replies and records every
// request it read, so the tests can check the bytes a real client sent.

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmere::speech::test
{
class LoopbackServer
{
public:
    struct Reply
    {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers; ///< extra header lines
        std::string body;
        int delayMs = 0;          ///< wait before the status line
        bool chunked = false;     ///< Transfer-Encoding: chunked, in pieces of chunkBytes
        int chunkBytes = 1000;
        int chunkDelayMs = 0;     ///< wait between pieces (a slow or trickling stream), or before a drop
        int sendBytes = -1;       ///< send only this much of the body, then close (a dropped connection)
        bool closeAtOnce = false; ///< close without any answer
    };

    struct Request
    {
        std::string method, target;
        std::vector<std::pair<std::string, std::string>> headers; ///< in the order received
        std::string body;

        /** The first header of that name (ignoring case), or "". */
        std::string header (const std::string& name) const;
    };

    LoopbackServer();
    ~LoopbackServer();

    /** "http://127.0.0.1:<port>" */
    juce::String baseUrl() const;

    /** Queues replies; a request with none queued gets 404. */
    void script (std::vector<Reply> replies);

    /** The requests read so far. */
    std::vector<Request> requests() const;

private:
    void run();
    void serve (int fd);
    bool readRequest (int fd, Request& request);

    int listenFd = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    mutable std::mutex lock;
    std::deque<Reply> pending;
    std::vector<Request> received;
    std::thread thread;
};
}
