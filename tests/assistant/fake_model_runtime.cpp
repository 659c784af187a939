// A stand-in for the local model runtime, for the installer's tests.
//
//   fake_model_runtime serve          answers the model server's HTTP interface on
//                                     $OLLAMA_HOST, keeping models in $OLLAMA_MODELS
//   fake_model_runtime files FILE PORT   serves FILE for every GET on 127.0.0.1:PORT
//
// Test knobs from the environment: FAKE_START_DELAY_MS (wait before listening),
// FAKE_PULL_STEP_MS (pause between progress lines), FAKE_FILE_SLOW (send the
// file 1 KiB per 100 ms), FAKE_PULL_ERROR (one error line during the pull),
// FAKE_MARK_FILE (each server started appends its process id there).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace
{
// Plays a model server over raw sockets, one request per connection and one detached thread per
// accepted client. main picks the mode and gets a listening socket from listenOn; answer or
// serveFile then reads the request, replies and closes the descriptor it was handed. What outlasts
// a connection is kept on disk: pull writes the blobs and then the manifest, and /api/tags reports
// the model once the manifest path exists.
const std::string configDigest = "sha256:" + std::string (64, 'c');
// Both digests are a 7-character prefix and 64 hex digits, so substr (7) gives the bare hex for
// blob names. The digits are made up, not computed from the blob bytes.
const std::string layerDigest = "sha256:" + std::string (64, 'a');

// An unset variable and text that is not a number both give 0, which leaves a delay switched off.
int envInt (const char* name)
{
    const char* v = std::getenv (name);
    return v != nullptr ? std::atoi (v) : 0;
}

void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

// Loops because send may take only part of the data. False means the connection can no longer be
// written to; empty data succeeds without a call.
bool sendAll (int fd, const std::string& data)
{
    size_t sent = 0;

    while (sent < data.size())
    {
        // Without MSG_NOSIGNAL, a client that hangs up early would raise SIGPIPE and end the whole
        // process, other connections included.
        const auto n = ::send (fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            return false;

        sent += (size_t) n;
    }

    return true;
}

/** The request line's method and path; the body is read and dropped. */
bool readRequest (int fd, std::string& method, std::string& path)
{
    std::string data;
    char buffer[4096];

    // Searches all the data so far rather than the last chunk, so a blank line split across two
    // reads is still found.
    while (data.find ("\r\n\r\n") == std::string::npos)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        if (n <= 0)
            return false;

        data.append (buffer, (size_t) n);
    }

    const auto headerEnd = data.find ("\r\n\r\n") + 4;
    size_t length = 0;

    // A match at or past headerEnd is body text and is ignored. With no such header the length
    // stays 0 and no body is awaited.
    for (const char* key : { "Content-Length:", "content-length:" })
        if (const auto at = data.find (key); at != std::string::npos && at < headerEnd)
            length = (size_t) std::atol (data.c_str() + at + std::strlen (key));

    // The header loop may already have read some of the body. With headerEnd 120, length 50 and
    // 150 bytes held, 20 are still to come. Closing a socket with unread input can reset the
    // connection and lose the reply, so the body is drained first.
    while (data.size() < headerEnd + length)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        // A body cut short still leaves a usable request line, so this is not a failure.
        if (n <= 0)
            break;

        data.append (buffer, (size_t) n);
    }

    // For "POST /api/pull HTTP/1.1" the spaces are at 4 and 14, so the path is the 9 characters
    // from index 5.
    const auto firstSpace = data.find (' ');
    const auto secondSpace = data.find (' ', firstSpace + 1);
    method = data.substr (0, firstSpace);
    path = data.substr (firstSpace + 1, secondSpace - firstSpace - 1);
    return true;
}

// Gives no Content-Length: the body ends when the socket closes, which lets pull stream lines as
// it goes.
std::string header (const char* type)
{
    return std::string ("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\nConnection: close\r\n\r\n";
}

// The temporary stream is closed at the end of the statement, so the bytes are written out before
// the caller goes on.
void writeFile (const std::string& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

// Shared by pull, which writes this path, and /api/tags, which tests for it; the two must agree.
std::string manifestPath (const std::string& models)
{
    return models + "/manifests/registry.ollama.ai/library/qwen3/4b-instruct-2507-q4_K_M";
}

// Streams the progress first and touches the disk afterwards, so a client that hangs up during the
// progress lines leaves no model behind.
void pull (int fd, const std::string& models)
{
    const int step = envInt ("FAKE_PULL_STEP_MS");
    sendAll (fd, header ("application/x-ndjson"));
    sendAll (fd, "{\"status\":\"pulling manifest\"}\n");

    if (std::getenv ("FAKE_PULL_ERROR") != nullptr)
        sendAll (fd, "{\"error\":\"disk\\nfull\"}\n");

    // The completed values are 500000000, 1000000000, 1500000000 and 2000000000. total * i reaches
    // 8000000000, which needs 64 bits.
    const long long total = 2000000000LL;

    for (int i = 1; i <= 4; ++i)
    {
        sleepMs (step);
        const auto line = "{\"status\":\"pulling " + layerDigest.substr (7, 12) + "\",\"digest\":\"" + layerDigest
                          + "\",\"total\":" + std::to_string (total) + ",\"completed\":" + std::to_string (total * i / 4) + "}\n";

        // Each line goes out in two writes, so a reader may see it split.
        if (! sendAll (fd, line.substr (0, 20)))
            return;

        // Gives the first part time to arrive alone. A step of 100 makes each round 150 ms, so the
        // four take about 600 ms.
        sleepMs (step / 2);

        if (! sendAll (fd, line.substr (20)))
            return;
    }

    ::mkdir ((models + "/blobs").c_str(), 0755);
    ::mkdir ((models + "/manifests").c_str(), 0755);
    ::mkdir ((models + "/manifests/registry.ollama.ai").c_str(), 0755);
    ::mkdir ((models + "/manifests/registry.ollama.ai/library").c_str(), 0755);
    ::mkdir ((models + "/manifests/registry.ollama.ai/library/qwen3").c_str(), 0755);
    // File names carry "sha256-" where the digest has a colon. The 12 and 40 bytes written must
    // match the sizes in the manifest.
    writeFile (models + "/blobs/sha256-" + configDigest.substr (7), std::string (12, 'c'));
    writeFile (models + "/blobs/sha256-" + layerDigest.substr (7), std::string (40, 'a'));
    // Written after the blobs, because /api/tags lists the model as soon as this file exists.
    writeFile (manifestPath (models),
               "{\"schemaVersion\":2,\"config\":{\"digest\":\"" + configDigest + "\",\"size\":12},"
               "\"layers\":[{\"digest\":\"" + layerDigest + "\",\"size\":40}]}");

    // Success is sent once the files are in place, so a client may ask for /api/tags straight
    // away.
    sendAll (fd, "{\"status\":\"verifying sha256 digest\"}\n{\"status\":\"writing manifest\"}\n{\"status\":\"success\"}\n");
}

// Owns fd and closes it on every path. A request that cannot be read gets no reply.
void answer (int fd, const std::string& models)
{
    std::string method, path;

    if (readRequest (fd, method, path))
    {
        if (path == "/api/version")
            sendAll (fd, header ("application/json") + "{\"version\":\"0.40.3\"}");
        else if (path == "/api/tags")
        {
            struct stat st {};
            // Asks the disk each time, so a model pulled by an earlier server on the same folder
            // is listed too.
            const bool have = ::stat (manifestPath (models).c_str(), &st) == 0;
            sendAll (fd, header ("application/json")
                             + (have ? "{\"models\":[{\"name\":\"qwen3:4b-instruct-2507-q4_K_M\"}]}" : "{\"models\":[]}"));
        }
        else if (path == "/api/pull" && method == "POST")
            pull (fd, models);
        else
            sendAll (fd, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    }

    ::close (fd);
}

// Method and path are ignored. A file that cannot be opened reads as empty and is served with
// length 0.
void serveFile (int fd, const std::string& file)
{
    std::string method, path;

    if (readRequest (fd, method, path))
    {
        std::ifstream in (file, std::ios::binary);
        const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        sendAll (fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                         + std::to_string (bytes.size()) + "\r\nConnection: close\r\n\r\n");

        if (std::getenv ("FAKE_FILE_SLOW") != nullptr)
        {
            // substr shortens the last piece: 2500 bytes go out as 1024, 1024 and 452, in about
            // 300 ms.
            for (size_t at = 0; at < bytes.size(); at += 1024)
            {
                if (! sendAll (fd, bytes.substr (at, 1024)))
                    break;

                sleepMs (100);
            }
        }
        else
        {
            sendAll (fd, bytes);
        }
    }

    ::close (fd);
}

int listenOn (const std::string& host, int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
    const int yes = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    ::inet_pton (AF_INET, host.c_str(), &address.sin_addr);

    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, 16) != 0)
    {
        std::perror ("listen");
        // Differs from the 2 that main returns for bad arguments or a missing environment.
        std::exit (3);
    }

    return fd;
}
}

int main (int argc, char** argv)
{
    if (argc >= 2 && std::string (argv[1]) == "serve")
    {
        const char* hostPort = std::getenv ("OLLAMA_HOST");
        const char* models = std::getenv ("OLLAMA_MODELS");

        if (hostPort == nullptr || models == nullptr)
            return 2;

        const std::string hp (hostPort);
        const auto colon = hp.rfind (':');
        // Marked before the delay and the bind, so a server that then fails to listen is counted
        // as well.
        if (const char* mark = std::getenv ("FAKE_MARK_FILE"))
            std::ofstream (mark, std::ios::app) << ::getpid() << "\n";

        // No socket exists yet, so clients are refused during the delay rather than kept waiting.
        sleepMs (envInt ("FAKE_START_DELAY_MS"));
        const int server = listenOn (hp.substr (0, colon), std::atoi (hp.c_str() + colon + 1));
        ::mkdir (models, 0755);

        for (;;)
            if (const int client = ::accept (server, nullptr, nullptr); client >= 0)
                std::thread (answer, client, std::string (models)).detach();
    }

    if (argc >= 4 && std::string (argv[1]) == "files")
    {
        const int server = listenOn ("127.0.0.1", std::atoi (argv[3]));

        for (;;)
            if (const int client = ::accept (server, nullptr, nullptr); client >= 0)
                std::thread (serveFile, client, std::string (argv[2])).detach();
    }

    std::fprintf (stderr, "usage: fake_model_runtime serve | files FILE PORT\n");
    return 2;
}
