#include "library/FaceGrabber.h"
#include "library/GalleryPreviews.h"
#include "tests/support/TestFiles.h"
#include "tests/window/BridgeClient.h"
#include "window/StudioResources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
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
    writePng (picture, 40, 30);
    writePng (faces.getParentDirectory().getChildFile ("x.png"), 10, 10);
    writePng (faces.getChildFile ("sub/x.png"), 10, 10);

    const auto plain = studioResource ("faces/abc.png?v=123");
    ASSERT_TRUE (plain.has_value());
    EXPECT_EQ (plain->mimeType, "image/png");
    EXPECT_EQ ((juce::int64) plain->data.size(), picture.getSize());

    const auto preview = GalleryPreviews::cached (picture);
    preview.getParentDirectory().createDirectory();
    preview.replaceWithText ("jpeg bytes");

    const auto served = studioResource ("/faces/abc.png?v=123");
    ASSERT_TRUE (served.has_value());
    EXPECT_EQ (served->mimeType, "image/jpeg");
    EXPECT_EQ (text (served), "jpeg bytes");

    // The preview itself under previews/.
    EXPECT_EQ (text (studioResource ("previews/" + preview.getFileName() + "?ready=1")), "jpeg bytes");

    for (const auto* path : { "faces/../x.png", "faces/sub/x.png", "faces/missing.png", "faces/", "faces/..",
                              "previews/../faces/abc.png", "previews/sub/a.jpg" })
        EXPECT_FALSE (studioResource (path).has_value()) << path;
}

TEST (StudioResources, AMissingPreviewIsTheDarkPlaceholderTile)
{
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

    BridgeServer server ({ [] (const juce::String& path) { return studioResource (path); }, {}, {} }, 0);
    const auto root = server.getRootAddress();
    const auto token = root.fromLastOccurrenceOf (":", false, false).fromFirstOccurrenceOf ("/", false, false)
                           .upToFirstOccurrenceOf ("/", false, false).toStdString();

    struct Case { std::string path; int status; };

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
    fifo.deleteFile();
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto device = faces.getChildFile ("zero.png");
    device.deleteFile();
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (device, true));
    const auto previewFifo = GalleryPreviews::directory().getChildFile ("probe.jpg");
    previewFifo.getParentDirectory().createDirectory();
    previewFifo.deleteFile();
    ASSERT_EQ (::mkfifo (previewFifo.getFullPathName().toRawUTF8(), 0600), 0);

    std::deque<std::future<HttpAnswer>> requests;

    {
        BridgeServer server ({ [] (const juce::String& path) { return studioResource (path); }, {}, {} }, 0);
        const auto token = server.getRootAddress().fromLastOccurrenceOf (":", false, false).fromFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("/", false, false).toStdString();

        // Should a read hang, a writer that comes and goes lets it end, so
        // the test fails instead of hanging.
        auto unblock = [] (const juce::File& pipe)
        {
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
            auto& answer = requests.emplace_back (std::async (std::launch::async, [port = server.getPort(), target = "/" + token + "/" + c.path]
            {
                return httpRequest (port, target);
            }));

            const bool answered = answer.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
            EXPECT_TRUE (answered) << c.path << " was never answered";

            if (answered)
            {
                EXPECT_EQ (answer.get().status, c.status) << c.path;
            }
        }

        for (int i = 0; i < 8; ++i)
        {
            unblock (fifo);
            unblock (previewFifo);
        }

        requests.clear();
    }

    fifo.deleteFile();
    device.deleteFile();
    previewFifo.deleteFile();
}
}
