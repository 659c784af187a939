/*
 * Checks how a page address becomes bytes and a MIME type: site files come from the web archive,
 * while pictures and previews come from folders on disk. Some tests call studioResource directly;
 * others put it behind a real BridgeServer on a local port and send HTTP requests from threads of
 * their own. The later tests cover reads that stall, are too large or are given up, using FIFOs,
 * sparse files and the process's peak memory. Their clean-up order matters: blocked reads must be
 * let go before the futures and the server that wait for them are destroyed.
 */
#include "library/FaceGrabber.h"
#include "library/GalleryPreviews.h"
#include "tests/support/TestFiles.h"
#include "tests/window/BridgeClient.h"
#include "window/StudioResources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace studio::test
{
namespace
{
juce::String text (const std::optional<WebResource>& resource)
{
    return resource.has_value() ? juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()),
                                                          (int) resource->data.size())
                                : juce::String ("<none>");
}

// The expected text is read from the folder named by the build's KXQ_TEST_WEB_SITE_DIR, not
// through studioResource, so the archive is compared with files outside it.
juce::File siteFile (const juce::String& name)
{
    return juce::File (KXQ_TEST_WEB_SITE_DIR).getChildFile (name);
}

/** A small valid PNG header of the given size. */
void writePng (const juce::File& file, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
}
}

TEST (StudioResources, ServesTheArchiveWithIndexForEmptyRootAndCapitalIndex)
{
    const auto index = siteFile ("index.html").loadFileAsString();

    // All of these lead to index.html: an empty path or only slashes, its name in any case, a
    // query after it, an address with nothing behind the host, and the two juce.backend forms.
    for (const auto* path : { "", "/", "//", "index.html", "/INDEX.HTML", "Index.Html", "juce.backend",
                              "/index.html?build=38719715", "http://127.0.0.1:4000", "http://127.0.0.1:4000/", "juce://juce.backend" })
    {
        const auto resource = studioResource (path);
        ASSERT_TRUE (resource.has_value()) << path;
        EXPECT_EQ (resource->mimeType, "text/html") << path;
        EXPECT_EQ (text (resource), index) << path;
    }

    // A full address keeps only its path.
    EXPECT_EQ (text (studioResource ("http://127.0.0.1:4000/token/kxq-bridge.js")), "<none>");
    // Only the host is taken off, which leaves kxq-bridge.js, a name in the archive. The address
    // before this one leaves token/kxq-bridge.js, which is no such name: the token is not removed
    // here.
    EXPECT_EQ (studioResource ("https://host.example/kxq-bridge.js")->mimeType, "text/javascript");

    // The shim sits at the archive's root.
    EXPECT_EQ (text (studioResource ("/kxq-bridge.js")),
               juce::File (KXQ_TEST_SHIM).loadFileAsString());

    // Other names are case-sensitive.
    EXPECT_FALSE (studioResource ("KXQ-BRIDGE.JS").has_value());
    EXPECT_FALSE (studioResource ("missing.js").has_value());
}

TEST (StudioResources, MimeTypeTable)
{
    struct Case { const char* path; const char* type; };

    // The part after the last dot decides, in any case: "a.JS" is a script, while "a.html.gz" goes
    // by "gz". Unknown extensions and names without one fall back to application/octet-stream.
    for (const auto& c : std::vector<Case> {
             { "a.html", "text/html" }, { "a.JS", "text/javascript" }, { "assets/x.css", "text/css" },
             { "favicon.ico", "image/x-icon" }, { "a.webp", "image/webp" }, { "kit/layout.json", "application/json" },
             { "m.svg", "image/svg+xml" }, { "m.png", "image/png" }, { "m.jpg", "image/jpeg" },
             { "m.jpeg", "image/jpeg" }, { "f.woff2", "font/woff2" }, { "robot.glb", "application/octet-stream" },
             { "noext", "application/octet-stream" }, { "a.html.gz", "application/octet-stream" } })
        EXPECT_EQ (studioMimeType (c.path), c.type) << c.path;
}

TEST (StudioResources, PicturesServeTheirPreviewWhenOneExists)
{
    const auto faces = FaceGrabber::directory();
    const auto picture = faces.getChildFile ("abc.png");
    // Three real pictures: one directly in the folder, one beside the folder and one in a folder
    // below it. As the last two exist, the refusals further down come from the path rule and not
    // from a missing file.
    writePng (picture, 40, 30);
    writePng (faces.getParentDirectory().getChildFile ("x.png"), 10, 10);
    writePng (faces.getChildFile ("sub/x.png"), 10, 10);

    // The query is not part of the file name and has to be cut off before the lookup.
    const auto plain = studioResource ("faces/abc.png?v=123");
    ASSERT_TRUE (plain.has_value());
    EXPECT_EQ (plain->mimeType, "image/png");
    EXPECT_EQ ((juce::int64) plain->data.size(), picture.getSize());

    const auto preview = GalleryPreviews::cached (picture);
    preview.getParentDirectory().createDirectory();
    // The text is no real JPEG, which makes it easy to tell which of the two files was served.
    preview.replaceWithText ("jpeg bytes");

    const auto served = studioResource ("/faces/abc.png?v=123");
    ASSERT_TRUE (served.has_value());
    // The type follows the file that is sent: the address still ends in .png, but the bytes are
    // those of the preview.
    EXPECT_EQ (served->mimeType, "image/jpeg");
    EXPECT_EQ (text (served), "jpeg bytes");

    // The preview itself under previews/.
    EXPECT_EQ (text (studioResource ("previews/" + preview.getFileName() + "?ready=1")), "jpeg bytes");

    // A picture is a plain file name directly in its folder, so parent steps, subfolders, an empty
    // name and a missing file all give no resource.
    for (const auto* path : { "faces/../x.png", "faces/sub/x.png", "faces/missing.png", "faces/", "faces/..",
                              "previews/../faces/abc.png", "previews/sub/a.jpg" })
        EXPECT_FALSE (studioResource (path).has_value()) << path;
}

TEST (StudioResources, AMissingPreviewIsTheDarkPlaceholderTile)
{
    // No such preview exists. Unlike a missing picture it still gets an answer, a plain tile of
    // 160 by 100, so the page has something to show in its place.
    const auto tile = studioResource ("previews/notyet.jpg?pending=1");
    ASSERT_TRUE (tile.has_value());
    EXPECT_EQ (tile->mimeType, "image/svg+xml");
    EXPECT_EQ (text (tile), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"100\" viewBox=\"0 0 160 100\">"
                            "<path fill=\"#151517\" d=\"M0 0h160v100H0z\"/></svg>");
}

TEST (StudioResources, EncodedParentStepsThroughTheBridgeFindNothing)
{
    writePng (FaceGrabber::directory().getParentDirectory().getChildFile ("secret.png"), 10, 10);
    writePng (FaceGrabber::directory().getChildFile ("ok.png"), 10, 10);

    // Port 0 lets the system choose a free port, which getPort then tells. Of the callbacks, only
    // the provider is given here.
    BridgeServer server ({ [] (const juce::String& path) { return studioResource (path); }, {}, {} }, 0);
    const auto root = server.getRootAddress();
    const auto token = root.fromLastOccurrenceOf (":", false, false).fromFirstOccurrenceOf ("/", false, false)
                           .upToFirstOccurrenceOf ("/", false, false).toStdString();

    struct Case { std::string path; int status; };

    // "%6f" is the letter o, so the second row shows that the bridge decodes paths before the
    // lookup; the parent steps are therefore refused in their decoded form. "%252e" decodes once
    // to the text "%2e", which names nothing, and must not be decoded a second time.
    for (const auto& c : std::vector<Case> {
             { "faces/ok.png", 200 },
             { "faces/%6fk.png", 200 },
             { "faces/%2e%2e/secret.png", 404 },
             { "faces/%2E%2E%2Fsecret.png", 404 },
             { "faces/..%2fsecret.png", 404 },
             { "faces/%252e%252e/secret.png", 404 },
             { "faces%2f..%2fsecret.png", 404 },
             { "", 200 },
             { "index.html", 200 } })
        EXPECT_EQ (httpRequest (server.getPort(), "/" + token + "/" + c.path).status, c.status) << c.path;
}

// Pictures that are not regular files, in the real picture folder behind the
// real bridge: each is refused at once, never waited on nor read, and the
// page and a good picture are still answered after them.
TEST (StudioResources, PicturesThatAreNotRegularFilesAreRefusedAndThePageGoesOn)
{
    const auto faces = FaceGrabber::directory();
    writePng (faces.getChildFile ("good.png"), 12, 8);
    const auto fifo = faces.getChildFile ("probe.png");
    // mkfifo fails when the name is already taken, so a leftover of an earlier run is removed
    // first.
    fifo.deleteFile();
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain open of this
    // "picture" would hold its thread for good.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto device = faces.getChildFile ("zero.png");
    device.deleteFile();
    // The device delivers bytes without end, and the link gives it the name of an ordinary
    // picture: reading until the end of the file would never finish.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (device, true));
    const auto previewFifo = GalleryPreviews::directory().getChildFile ("probe.jpg");
    previewFifo.getParentDirectory().createDirectory();
    previewFifo.deleteFile();
    ASSERT_EQ (::mkfifo (previewFifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Declared outside the block, so if that is left early the server stops before these futures
    // are destroyed, whose destructors wait for their threads. A deque keeps references to its
    // elements valid while more are added at the end.
    std::deque<std::future<HttpAnswer>> requests;

    {
        BridgeServer server ({ [] (const juce::String& path) { return studioResource (path); }, {}, {} }, 0);
        const auto token = server.getRootAddress().fromLastOccurrenceOf (":", false, false).fromFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("/", false, false).toStdString();

        // Should a read hang, a writer that comes and goes lets it end, so
        // the test fails instead of hanging.
        auto unblock = [] (const juce::File& pipe)
        {
            // With O_NONBLOCK the open fails at once when nobody is reading, so this never blocks
            // itself. A waiting reader is let go by the open, and the close then gives it the end
            // of the file.
            const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

            if (fd >= 0)
                ::close (fd);
        };

        struct Case { std::string path; int status; };

        for (const auto& c : std::vector<Case> {
                 { "faces/probe.png", 404 },
                 { "faces/probe.png?v=2", 404 },
                 { "previews/probe.jpg?ready=1", 404 },
                 { "faces/zero.png", 404 },
                 { "index.html", 200 },
                 { "faces/good.png", 200 } })
        {
            // Each request runs on a thread of its own, so the test can stop waiting for an answer
            // that does not come.
            auto& answer = requests.emplace_back (std::async (std::launch::async, [port = server.getPort(), target = "/" + token + "/" + c.path]
            {
                return httpRequest (port, target);
            }));

            const bool answered = answer.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
            EXPECT_TRUE (answered) << c.path << " was never answered";

            // get() would wait without limit for a missing answer, and the loop that frees hanging
            // reads comes only after this one.
            if (answered)
            {
                EXPECT_EQ (answer.get().status, c.status) << c.path;
            }
        }

        // More than one request reads the same pipe, and one may get to it only after another has
        // been let go, so both pipes are tried several times.
        for (int i = 0; i < 8; ++i)
        {
            unblock (fifo);
            unblock (previewFifo);
        }

        // Waits for the request threads while the server they talk to still exists.
        requests.clear();
    }

    fifo.deleteFile();
    device.deleteFile();
    previewFifo.deleteFile();
}
}

namespace studio::test
{
namespace
{
/** The most memory this process held since the last resetPeakMemory, in KiB. */
long peakMemoryKb()
{
    // The VmHWM line holds the peak resident size, such as "VmHWM:   12345 kB"; after trimming,
    // the leading digits give 12345.
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmHWM:", false, false).trim().getLargeIntValue();
}

/** Starts the peak over from what the process holds now. */
bool resetPeakMemory()
{
    const int fd = ::open ("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    // On Linux, writing 5 to clear_refs sets the peak back to the present resident size. Where
    // that fails, the growth measured later counts from the old peak and can only come out
    // smaller.
    const bool written = ::write (fd, "5", 1) == 1;
    ::close (fd);
    return written;
}

// Gives the first path segment of the server's address, which each request path has to begin with.
std::string tokenOf (const BridgeServer& server)
{
    return server.getRootAddress().fromLastOccurrenceOf (":", false, false).fromFirstOccurrenceOf ("/", false, false)
        .upToFirstOccurrenceOf ("/", false, false).toStdString();
}
}

TEST (StudioResources, OnlyPicturesAndPreviewsAreFileReads)
{
    struct Case { const char* path; bool file; };

    // Only the first folder of the path counts, once scheme, host and leading slashes are off:
    // "/assets/faces/x.png" belongs to the site, and "/facesx.png" merely begins with the same
    // letters.
    for (const auto& c : std::vector<Case> {
             { "/faces/abc.png?v=1", true },
             { "previews/abc.jpg", true },
             { "//faces/abc.png", true },
             { "kxq-studio://studio/faces/abc.png", true },
             { "/index.html", false },
             { "/", false },
             { "/assets/faces/x.png", false },
             { "/kit/layout.json", false },
             { "/facesx.png", false } })
        EXPECT_EQ (studioResourceReadsFile (c.path), c.file) << c.path;
}

// A picture folder on a drive that stopped answering: each picture read
// waits (on a FIFO with no writer, as a read from that drive would), more
// of them than the bridge has file readers. The page's own files and its
// socket, behind the real bridge with the window's rule, answer all the same.
TEST (StudioResources, StalledPictureReadsNeverHoldUpThePageOrItsSocket)
{
    const auto faces = FaceGrabber::directory();
    faces.createDirectory();
    const auto drive = faces.getChildFile ("stalled-drive");
    drive.deleteFile();
    ASSERT_EQ (::mkfifo (drive.getFullPathName().toRawUTF8(), 0600), 0);

    // One counts the reads that have begun, the other those that have ended. The provider runs on
    // the server's threads, hence the atomics.
    std::atomic<int> waiting { 0 }, done { 0 };
    // Twice as many as there are file readers, so half of the requests stall in a reader while the
    // other half wait for one to become free.
    const int pictures = BridgeServer::readingThreads * 2;

    BridgeServer::Callbacks callbacks;
    callbacks.provider = [&] (const juce::String& path)
    {
        if (studioResourceReadsFile (path))
        {
            ++waiting;
            // This open is the stall: it returns only when driveAnswers opens the other end of the
            // pipe for writing.
            const int fd = ::open (drive.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

            if (fd >= 0)
                ::close (fd);

            ++done;
        }

        return studioResource (path);
    };
    callbacks.readsFile = studioResourceReadsFile;
    // Ten minutes, well above the 60-second waits below, so the bridge's own limit does not end a
    // stalled read during the test.
    callbacks.readLimitMs = 600000;
    auto server = std::make_unique<BridgeServer> (std::move (callbacks), 0);
    const auto port = server->getPort();
    const auto token = tokenOf (*server);
    std::deque<std::future<HttpAnswer>> requests;

    // The drive answers again: every stalled read goes on, and the next
    // ones, which waited for a free file reader, stall and go on in turn.
    // Done before the server goes, whatever the test found.
    const auto driveAnswers = [&]
    {
        // Tries every 10 ms for at most about a minute. One round is not enough: the reads queued
        // behind the first ones open the pipe only after those have ended. Once all are done, a
        // further call returns at once.
        for (int i = 0; i < 6000 && done < pictures; ++i)
        {
            const int fd = ::open (drive.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

            if (fd >= 0)
                ::close (fd);

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    };
    // Declared after the server and the requests, so its destructor runs before theirs. When an
    // assertion leaves the test early, the stalled reads are let go before anything waits for
    // them.
    struct AtEnd
    {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } unblock { driveAnswers };

    const auto get = [&] (const std::string& path) -> std::future<HttpAnswer>&
    {
        return requests.emplace_back (std::async (std::launch::async, [port, target = "/" + token + "/" + path]
        {
            // A failed connection becomes an empty answer, so it shows as a wrong status and not
            // as an exception from get().
            try { return httpRequest (port, target); } catch (...) { return HttpAnswer {}; }
        }));
    };

    // Even numbers ask for faces and odd ones for previews, so both kinds of file read take part
    // in the stall.
    for (int i = 0; i < pictures; ++i)
        get ((i % 2 == 0 ? "faces/p" : "previews/p") + std::to_string (i) + ".png");

    // The page is asked for only once every file reader is taken; before that, its answer would
    // prove nothing.
    for (int i = 0; i < 6000 && waiting < BridgeServer::readingThreads; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    ASSERT_EQ (waiting.load(), BridgeServer::readingThreads) << "the picture reads did not all stall";

    auto& page = get ("");
    auto& layout = get ("kit/layout.json");
    auto socket = std::async (std::launch::async, [port, token]
    {
        SocketClient client (port, "/" + token + "/socket");
        return client.open;
    });

    const auto ready = [] (auto& future) { return future.wait_for (std::chrono::seconds (60)) == std::future_status::ready; };
    // All three results are noted before the drive answers. An answer that arrives only after the
    // pictures were let go must not count.
    const bool pageAnswered = ready (page), layoutAnswered = ready (layout), socketAnswered = ready (socket);

    // Comes before the assertions, so the stalled reads are freed whatever those find.
    driveAnswers();
    EXPECT_EQ (done.load(), pictures);

    ASSERT_TRUE (pageAnswered) << "index.html waited behind the stalled pictures";
    EXPECT_EQ (page.get().status, 200);
    ASSERT_TRUE (layoutAnswered) << "kit/layout.json waited behind the stalled pictures";
    EXPECT_EQ (layout.get().status, 200);
    ASSERT_TRUE (socketAnswered) << "the socket waited behind the stalled pictures";
    EXPECT_TRUE (socket.get());

    requests.clear();
    drive.deleteFile();
}

// A sparse 1.5 GiB file in the picture folder is refused without being read
// (the largest picture file read is 512 MiB), and a large one whose request
// is given up (here: the bridge stops) stops being read at once: the
// process's memory stays about where it was.
TEST (StudioResources, AHugePictureIsNotReadAndAGivenUpReadStops)
{
    const auto faces = FaceGrabber::directory();
    faces.createDirectory();
    const auto huge = faces.getChildFile ("huge.png");
    const auto large = faces.getChildFile ("large.png");

    // The first file is above the 512 MiB limit and refused for its size. The second, at 400 MiB,
    // is below it and would be served, so only giving up its request can stop that read.
    for (const auto& [file, size] : { std::pair { huge, (off_t) 1536 << 20 }, std::pair { large, (off_t) 400 << 20 } })
    {
        // An empty file grown by truncate is sparse: it has the full length, but hardly any disk
        // space is used for it.
        ASSERT_TRUE (file.replaceWithText ({}));
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), size), 0);
    }

    // Without a new start, a peak left by an earlier test could hide growth in this one.
    const bool peakReset = resetPeakMemory();
    const auto before = peakMemoryKb();

    // Guards the three flags, which the provider sets on a server thread and the test reads on its
    // own. largeServed starts as true, so a read that never ends also fails the last check.
    std::mutex lock;
    std::condition_variable changed;
    bool largeStarted = false, largeEnded = false, largeServed = true;

    BridgeServer::Callbacks callbacks;
    callbacks.provider = [&] (const juce::String& path)
    {
        // The other path, the huge picture, goes straight to studioResource; only the large one is
        // held until its request is given up.
        if (! path.contains ("large.png"))
            return studioResource (path);

        {
            // Held in a small block: the lock must be free during the long wait below, or the test
            // could not wake up and look at largeStarted.
            const std::lock_guard<std::mutex> held (lock);
            largeStarted = true;
            changed.notify_all();
        }

        // Read once the request has been given up.
        for (int i = 0; i < 12000 && ! BridgeServer::readGivenUp(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        // The request is already given up when this read begins, so studioResource has to notice
        // that and return nothing, though the file's size is allowed.
        auto resource = studioResource (path);
        const std::lock_guard<std::mutex> held (lock);
        largeEnded = true;
        largeServed = resource.has_value();
        changed.notify_all();
        return resource;
    };
    callbacks.readsFile = studioResourceReadsFile;
    callbacks.readLimitMs = 600000;
    auto server = std::make_unique<BridgeServer> (std::move (callbacks), 0);
    const auto port = server->getPort();
    const auto token = tokenOf (*server);

    auto hugeAnswer = std::async (std::launch::async, [port, target = "/" + token + "/faces/huge.png"]
    {
        try { return httpRequest (port, target).status; } catch (...) { return 0; }
    });
    // Answered before the large request is sent, and with 404, so the refusal comes from the size
    // and not from the server stopping.
    ASSERT_EQ (hugeAnswer.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    EXPECT_EQ (hugeAnswer.get(), 404);

    auto largeAnswer = std::async (std::launch::async, [port, target = "/" + token + "/faces/large.png"]
    {
        try { return httpRequest (port, target).status; } catch (...) { return 0; }
    });

    {
        std::unique_lock<std::mutex> held (lock);
        // Stopping the server before the request has reached the provider would test nothing, so
        // the test waits for the provider's sign first.
        ASSERT_TRUE (changed.wait_for (held, std::chrono::seconds (60), [&] { return largeStarted; }));
    }

    // Stopping gives every request under way up; it waits for the read.
    server.reset();
    // The client may end with an error or a status, as the server is gone; only the end of its
    // thread matters.
    largeAnswer.wait();

    const std::lock_guard<std::mutex> held (lock);
    EXPECT_TRUE (largeEnded);
    EXPECT_FALSE (largeServed) << "a read given up was served";

    // The counts are in KiB, so this gives MiB. Reading either file into memory would add
    // hundreds, far above the limit of 64.
    const auto grownMb = (peakMemoryKb() - before) / 1024;
    EXPECT_LT (grownMb, 64) << "memory grew by " << grownMb << " MB (peak reset: " << (peakReset ? "yes" : "no") << ")";

    huge.deleteFile();
    large.deleteFile();
}
}

namespace studio::test
{
namespace
{
/** One GET whose answer is counted and dropped as it comes: the status and
    the body's length. */
std::pair<int, long long> countedGet (int port, const std::string& target)
{
    net::io_context ioc;
    tcp::socket socket (ioc);
    socket.connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), (unsigned short) port));
    // "Connection: close" makes the server end the connection after the answer, and that end is
    // what finishes the read loop below.
    const auto request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port)
                       + "\r\nConnection: close\r\n\r\n";
    net::write (socket, net::buffer (request));

    std::string head;
    long long total = 0, headLength = -1;
    // The client shares its process with the server, so a body kept here would count in the
    // measured peak. One piece of 64 KiB is used again for each read.
    std::vector<char> piece (1 << 16);

    for (;;)
    {
        beast::error_code ec;
        const auto got = socket.read_some (net::buffer (piece), ec);

        if (headLength < 0)
        {
            // The head may arrive in several pieces, so they are collected until the empty line is
            // found. With that line at offset 116 the head is 116 + 4 = 120 bytes long; of 620
            // bytes received in all, 500 are then the body.
            head.append (piece.data(), got);
            const auto end = head.find ("\r\n\r\n");

            if (end != std::string::npos)
                headLength = (long long) end + 4;
        }

        // Counted before the error is looked at, so bytes that come together with the end of the
        // connection are not lost.
        total += (long long) got;

        if (ec)
            break;
    }

    // In "HTTP/1.1 200 OK" the three digits start at offset 9. A shorter head gives status 0, and
    // a head that never ended gives length 0.
    const auto status = head.size() > 12 ? std::atoi (head.substr (9, 3).c_str()) : 0;
    return { status, headLength < 0 ? 0 : total - headLength };
}
}

// Many large pictures asked for at once (sparse files of 500 MiB): each is
// served whole, while the reads hold at most one largest picture's bytes at
// a time, not one per request.
TEST (StudioResources, ManyLargePicturesAtOnceHoldOnePicturesBytes)
{
    const auto faces = FaceGrabber::directory();
    faces.createDirectory();
    // Just under the largest size still read, 512 MiB, so each of these pictures is served and not
    // refused.
    constexpr off_t size = (off_t) 500 << 20;

    BridgeServer::Callbacks callbacks;
    callbacks.provider = studioResource;
    callbacks.readsFile = studioResourceReadsFile;
    // The requests may have to wait for each other's memory, so the time limit is set high enough
    // not to cut off the last ones.
    callbacks.readLimitMs = 600000;
    BridgeServer server (std::move (callbacks), 0);
    const auto port = server.getPort();
    const auto token = tokenOf (server);

    // Two rounds with the same memory limit: 4 pictures hold 2000 MiB together and 8 hold 4000, so
    // memory that grows with the number of requests fails.
    for (const int count : { 4, 8 })
    {
        SCOPED_TRACE (std::to_string (count) + " pictures");
        juce::Array<juce::File> pictures;

        for (int i = 0; i < count; ++i)
        {
            const auto file = faces.getChildFile ("large-" + juce::String (i) + ".png");
            ASSERT_TRUE (file.replaceWithText ({}));
            ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), size), 0);
            pictures.add (file);
        }

        // Done for each round, as the second would otherwise be measured against the peak of the
        // first.
        const bool peakReset = resetPeakMemory();
        const auto before = peakMemoryKb();
        std::vector<std::future<std::pair<int, long long>>> answers;

        for (const auto& file : pictures)
            answers.push_back (std::async (std::launch::async, [port, target = "/" + token + "/faces/" + file.getFileName().toStdString()]
            {
                try { return countedGet (port, target); } catch (...) { return std::pair<int, long long> { 0, 0 }; }
            }));

        for (auto& answer : answers)
        {
            // A longer wait than in the other tests, since hundreds of megabytes go through for
            // each picture and the reads may take turns.
            ASSERT_EQ (answer.wait_for (std::chrono::seconds (300)), std::future_status::ready);
            const auto [status, length] = answer.get();
            EXPECT_EQ (status, 200);
            // The full length matters as much as the status: an answer cut short to save memory
            // would still begin with 200.
            EXPECT_EQ (length, (long long) size);
        }

        const auto grownMb = (peakMemoryKb() - before) / 1024;
        // One picture takes 500 MiB, which leaves 140 for buffers and the rest; a second picture
        // held at the same time would already need 1000.
        EXPECT_LT (grownMb, 640) << "memory grew by " << grownMb << " MB (peak reset: " << (peakReset ? "yes" : "no") << ")";

        for (const auto& file : pictures)
            file.deleteFile();
    }
}
}
