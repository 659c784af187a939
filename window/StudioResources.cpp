#include "window/StudioResources.h"

#include "library/FaceGrabber.h"
#include "library/GalleryPreviews.h"

#include <StudioWeb.h>

#include "parse/FileBytes.h"
#include "parse/PictureFile.h"
#include "platform/FileVersion.h"

#include <condition_variable>
#include <mutex>

namespace studio
{
namespace
{
WebResource fromBlock (const juce::MemoryBlock& block, const juce::String& mimeType)
{
    WebResource resource;
    resource.mimeType = mimeType;
    resource.data.resize (block.getSize());

    if (block.getSize() > 0)
        std::memcpy (resource.data.data(), block.getData(), block.getSize());

    return resource;
}

/** What the picture reads hold at once, whatever the page asks for: at
    most one largest picture's bytes. A read takes its file's size from it
    before reading, waiting while others hold it (until its request is given
    up), and its answer gives it back once written. */
class PictureBytes
{
public:
    static constexpr size_t budget = (size_t) guarded::maxPictureFileBytes;

    /** A hold on bytes of the budget; nothing once the request was given up. */
    static std::shared_ptr<const void> take (size_t bytes)
    {
        auto& self = instance();
        std::unique_lock<std::mutex> hold (self.lock);

        while (self.free < bytes)
        {
            if (BridgeServer::readGivenUp())
                return {};

            self.returned.wait_for (hold, std::chrono::milliseconds (50));
        }

        self.free -= bytes;
        return std::shared_ptr<const void> (new size_t (bytes), [] (const void* held)
        {
            auto& budgetOwner = instance();
            const auto* count = static_cast<const size_t*> (held);

            {
                const std::lock_guard<std::mutex> back (budgetOwner.lock);
                budgetOwner.free += *count;
            }

            budgetOwner.returned.notify_all();
            delete count;
        });
    }

private:
    static PictureBytes& instance()
    {
        static PictureBytes bytes;
        return bytes;
    }

    std::mutex lock;
    std::condition_variable returned;
    size_t free = budget;
};

/** The bytes of a regular file of at most maxPictureFileBytes, read in
    pieces; nothing for anything else (a FIFO, a device, a folder, a socket:
    never opened to wait nor read), for a larger file, once the request is
    given up (the read stops at the next piece; also while it waits for its
    share of PictureBytes), and for a file that grew past the size it had
    when its share was taken. */
std::optional<WebResource> regularFile (const juce::File& file, const juce::String& mimeType)
{
    constexpr auto limit = (size_t) guarded::maxPictureFileBytes;
    WebResource read;
    read.mimeType = mimeType;
    const auto expected = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) limit, platform::fileVersion (file).size);
    read.hold = PictureBytes::take (expected);

    if (read.hold == nullptr)
        return std::nullopt;

    read.data.reserve (expected);
    bool givenUp = false;

    const auto result = guarded::readFilePieces (file, limit, [&] (const char* piece, size_t size)
    {
        if (BridgeServer::readGivenUp() || read.data.size() + size > expected)
        {
            givenUp = true;
            return false;
        }

        const auto* bytes = reinterpret_cast<const std::byte*> (piece);
        read.data.insert (read.data.end(), bytes, bytes + size);
        return true;
    });

    if (result != guarded::FileRead::read || givenUp)
        return std::nullopt;

    return read;
}

std::optional<WebResource> pictureOrPreview (const juce::String& p)
{
    const bool preview = p.startsWith ("previews/");
    const auto name = p.fromFirstOccurrenceOf ("/", false, false);
    const auto folder = preview ? GalleryPreviews::directory() : FaceGrabber::directory();
    const auto file = folder.getChildFile (name);

    // A sub-folder or a parent step leaves the folder.
    if (file.getParentDirectory() != folder)
        return std::nullopt;

    if (file.existsAsFile())
    {
        auto served = file;

        if (! preview)
            if (const auto cached = GalleryPreviews::cached (file); cached.existsAsFile())
                served = cached;

        return regularFile (served, served.hasFileExtension ("jpg") ? "image/jpeg" : "image/png");
    }

    if (! preview)
        return std::nullopt;

    const auto svg = previewPlaceholderSvg();
    return fromBlock (juce::MemoryBlock (svg.toRawUTF8(), svg.getNumBytesAsUTF8()), "image/svg+xml");
}

std::optional<WebResource> archiveEntry (juce::String p)
{
    if (p.isEmpty() || p.equalsIgnoreCase ("juce.backend") || p.equalsIgnoreCase ("index.html"))
        p = "index.html";

    // Read in place from the program's constant data: no copy of the archive.
    juce::MemoryInputStream archive (StudioWeb::StudioWeb_zip, (size_t) StudioWeb::StudioWeb_zipSize, false);
    juce::ZipFile zip (archive);

    const auto* entry = zip.getEntry (p, false); // case-sensitive

    if (entry == nullptr)
        return std::nullopt;

    std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (*entry));

    if (stream == nullptr)
        return std::nullopt;

    juce::MemoryBlock bytes;
    stream->readIntoMemoryBlock (bytes);
    return fromBlock (bytes, studioMimeType (p));
}

/** The name asked for: the path without its query, a full address's
    scheme and host, or leading "/". */
juce::String requestName (const juce::String& path)
{
    auto p = path.upToFirstOccurrenceOf ("?", false, false);

    if (p.containsIgnoreCase ("://"))
    {
        p = p.fromFirstOccurrenceOf ("://", false, true);
        p = p.contains ("/") ? p.fromFirstOccurrenceOf ("/", false, false) : juce::String();
    }

    while (p.startsWith ("/"))
        p = p.substring (1);

    return p;
}

bool isFileName (const juce::String& p)
{
    return p.startsWith ("faces/") || p.startsWith ("previews/");
}
}

std::optional<WebResource> studioResource (const juce::String& path)
{
    const auto p = requestName (path);

    if (isFileName (p))
        return pictureOrPreview (p);

    return archiveEntry (p);
}

bool studioResourceReadsFile (const juce::String& path)
{
    return isFileName (requestName (path));
}

juce::String studioMimeType (const juce::String& path)
{
    static const std::pair<const char*, const char*> types[] = {
        { ".html", "text/html" },
        { ".js", "text/javascript" },
        { ".css", "text/css" },
        { ".ico", "image/x-icon" },
        { ".webp", "image/webp" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".woff2", "font/woff2" },
    };

    for (auto& [ending, type] : types)
        if (path.endsWithIgnoreCase (ending))
            return type;

    return "application/octet-stream";
}

juce::String previewPlaceholderSvg()
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"100\" viewBox=\"0 0 160 100\">"
           "<path fill=\"#151517\" d=\"M0 0h160v100H0z\"/></svg>";
}

int studioWebArchiveSize()
{
    return StudioWeb::StudioWeb_zipSize;
}
}
