/*
 * Runs GalleryPreviews on generated PNGs and checks which previews it makes, in what order, under
 * which names and with what it reports. A test writes pictures into the face folder, hands their
 * addresses to prepare or request, and runs the message loop until the callbacks have filled the
 * ready list of its Previews. Where something must not happen, the loop runs on for a fixed time
 * before the list is checked. Other tests call only the static functions, which answer from an
 * address or file without any worker.
 */
#include "library/FaceGrabber.h"
#include "library/GalleryPreviews.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <memory>

namespace studio::test
{
namespace
{
    juce::String addressOf (const juce::String& name) { return "faces/" + name + "?v=1"; }

    juce::File writePng (const juce::String& name, int width, int height)
    {
        // The inner scope ends the drawing before the picture is encoded.
        juce::Image image (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (image);
            g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0.0f, 0.0f,
                                                     juce::Colours::navy, (float) width, (float) height, false));
            g.fillAll();
        }

        const auto file = FaceGrabber::directory().getChildFile (name);
        file.getParentDirectory().createDirectory();
        // An output stream on an existing file would append to it, and a picture written twice, as
        // later.png is, would keep its old content in front. The stream flushes when it is
        // destroyed on return, so the caller gets a complete file.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        return file;
    }

    struct Ready
    {
        juce::String address, preview, thumbnail;
        int width = 0, height = 0;
    };

    struct Previews
    {
        // Declared before previews and so destroyed after it: the callback writes into this list
        // through the captured pointer, and the list must outlast the object that calls it. For
        // the same reason a Previews must stay where it was made.
        std::vector<Ready> ready;
        std::unique_ptr<GalleryPreviews> previews = std::make_unique<GalleryPreviews> (
            [this] (const juce::String& a, const juce::String& p, const juce::String& t, int w, int h)
            {
                ready.push_back ({ a, p, t, w, h });
            });

        // Gives the position in the order of the callbacks, or -1 if none came for the address.
        int indexOf (const juce::String& address) const
        {
            for (size_t i = 0; i < ready.size(); ++i)
                if (ready[i].address == address)
                    return (int) i;

            return -1;
        }
    };

    // Cuts the file name out of an address such as previews/NAME.jpg?ready=1 and decodes that
    // file. A file that is missing or unreadable gives a null image, so the size comes out as 0 x
    // 0 and the comparison fails.
    juce::Point<int> jpegSize (const juce::String& previewAddress)
    {
        const auto name = previewAddress.fromFirstOccurrenceOf ("previews/", false, false).upToFirstOccurrenceOf ("?", false, false);
        const auto image = juce::ImageFileFormat::loadFrom (GalleryPreviews::directory().getChildFile (name));
        return { image.getWidth(), image.getHeight() };
    }
}

TEST (GalleryPreviews, PreviewsAndThumbnailsFitTheirBoxesAndAreNeverEnlarged)
{
    writePng ("wide.png", 1000, 500);
    writePng ("small.png", 100, 100);

    Previews p;
    p.previews->prepare ({ addressOf ("wide.png"), addressOf ("small.png") });
    ASSERT_TRUE (runMessagesUntil ([&] { return p.ready.size() == 2; }));

    // 1000 x 500 is scaled by 0.72 to 720 x 360 for the preview and by 0.16 to 160 x 80 for the
    // thumbnail. 100 x 100 fits both boxes and keeps its size. The reported width and height are
    // those of the original.
    const auto& wide = p.ready[(size_t) p.indexOf (addressOf ("wide.png"))];
    EXPECT_EQ (jpegSize (wide.preview), juce::Point<int> (720, 360));
    EXPECT_EQ (jpegSize (wide.thumbnail), juce::Point<int> (160, 80));
    EXPECT_EQ (wide.width, 1000);
    EXPECT_EQ (wide.height, 500);
    EXPECT_TRUE (wide.preview.endsWith (".jpg?ready=1"));
    EXPECT_TRUE (wide.thumbnail.endsWith ("-tiny.jpg?ready=1"));

    const auto& small = p.ready[(size_t) p.indexOf (addressOf ("small.png"))];
    EXPECT_EQ (jpegSize (small.preview), juce::Point<int> (100, 100));
    EXPECT_EQ (jpegSize (small.thumbnail), juce::Point<int> (100, 100));

    juce::DynamicObject described;
    // Takes no instance, yet must give the same addresses as the callback, ready mark included, so
    // that a page built later matches one that was told by callback.
    GalleryPreviews::describe (described, addressOf ("wide.png"));
    EXPECT_EQ ((int) described.getProperty ("faceWidth"), 1000);
    EXPECT_EQ ((int) described.getProperty ("faceHeight"), 500);
    EXPECT_EQ (described.getProperty ("facePreview").toString(), wide.preview);
    EXPECT_EQ (described.getProperty ("faceThumbnail").toString(), wide.thumbnail);
    EXPECT_TRUE ((bool) described.getProperty ("facePreviewReady"));
}

TEST (GalleryPreviews, DescribeBeforeThePreviewsExistSaysPending)
{
    writePng ("later.png", 300, 200);
    juce::DynamicObject described;
    // No GalleryPreviews exists in this test, so nothing can have made the files. The addresses
    // are still handed out, with pending in place of ready.
    GalleryPreviews::describe (described, addressOf ("later.png"));
    EXPECT_TRUE (described.getProperty ("facePreview").toString().endsWith (".jpg?pending=1"));
    EXPECT_TRUE (described.getProperty ("faceThumbnail").toString().endsWith ("-tiny.jpg?pending=1"));
    EXPECT_FALSE ((bool) described.getProperty ("facePreviewReady"));

    // A retaken picture gets new file names.
    const auto before = GalleryPreviews::cached (FaceGrabber::directory().getChildFile ("later.png"));
    writePng ("later.png", 300, 201);
    EXPECT_NE (GalleryPreviews::cached (FaceGrabber::directory().getChildFile ("later.png")), before);
}

TEST (GalleryPreviews, OnlyTheFirst160AddressesAreMadeInThePagesOrder)
{
    juce::StringArray addresses;

    for (int i = 0; i < 200; ++i)
    {
        const auto name = "p" + juce::String (i) + ".png";
        writePng (name, 130, 90);
        addresses.add (addressOf (name));
    }

    // An address that is no picture must not use up one of the 160 places. If it did, p158 would
    // be the last one made and the wait for 160 callbacks would run out.
    addresses.insert (5, "previews/not-a-picture.jpg");

    Previews p;
    p.previews->prepare (addresses);
    ASSERT_TRUE (runMessagesUntil ([&] { return p.ready.size() == 160; }));
    // Leaves time for a 161st callback, which the size check below would then catch.
    runMessagesFor (300);

    ASSERT_EQ (p.ready.size(), 160u);

    for (int i = 0; i < 160; ++i)
        EXPECT_EQ (p.ready[(size_t) i].address, addressOf ("p" + juce::String (i) + ".png"));
}

TEST (GalleryPreviews, RequestsGoFirstAndAddressesNoLongerShownAreDropped)
{
    // Far larger than the others, to keep the worker busy while the two requests below join the
    // queue.
    writePng ("big.png", 2400, 2000);

    for (auto name : { "a.png", "b.png", "c.png", "d.png", "x.png", "y.png" })
        writePng (name, 400, 300);

    Previews p;
    p.previews->prepare ({ addressOf ("big.png"), addressOf ("a.png"), addressOf ("b.png"), addressOf ("c.png") });
    p.previews->request (addressOf ("x.png"));
    // Five callbacks are expected: big, a, b, c and x. Queued twice, c could bring a sixth; moved
    // to the front, it would no longer be the last.
    p.previews->request (addressOf ("c.png")); // already waiting: stays where it is
    ASSERT_TRUE (runMessagesUntil ([&] { return p.ready.size() == 5; }));

    EXPECT_LT (p.indexOf (addressOf ("x.png")), p.indexOf (addressOf ("a.png")));
    EXPECT_EQ (p.ready.back().address, addressOf ("c.png"));

    // Replacing the shown set before the worker gets to it: nothing of the old set is reported.
    Previews q;
    q.previews->prepare ({ addressOf ("a.png"), addressOf ("b.png"), addressOf ("d.png") });
    // No messages are run between the two calls, so the second set replaces the first before any
    // callback can be seen here. The single entry at the end must be y.png.
    q.previews->prepare ({ addressOf ("y.png") });
    ASSERT_TRUE (runMessagesUntil ([&] { return q.indexOf (addressOf ("y.png")) >= 0; }));
    runMessagesFor (300);
    EXPECT_EQ (q.ready.size(), 1u);
}

TEST (GalleryPreviews, AddressesOutsideThePictureFolderNameNoFile)
{
    const auto folder = FaceGrabber::directory();
    EXPECT_EQ (GalleryPreviews::originalFor ("faces/abc.png?v=12"), folder.getChildFile ("abc.png"));
    EXPECT_EQ (GalleryPreviews::originalFor ("faces/abc.png"), folder.getChildFile ("abc.png"));

    // These climb out of the folder, name a subfolder, have no file name or lack the faces/
    // prefix. Each must give an empty File, and then describe adds no property and dimensions
    // gives 0 x 0, so the address never leads to a read elsewhere.
    for (auto address : { "faces/../plugins.xml", "faces/../../etc/passwd", "faces/sub/abc.png", "faces/",
                          "faces/?v=1", "previews/abc.jpg", "/faces/abc.png", "abc.png", "faces/.." })
    {
        EXPECT_EQ (GalleryPreviews::originalFor (address), juce::File()) << address;

        juce::DynamicObject described;
        GalleryPreviews::describe (described, address);
        EXPECT_TRUE (described.getProperties().isEmpty()) << address;
        EXPECT_EQ (GalleryPreviews::dimensions (address), juce::Point<int>()) << address;
    }
}

TEST (GalleryPreviews, InsaneHeadersGiveNoSizeAndNoPreview)
{
    // Builds a file that is a PNG only as far as its size fields, which PNG stores with the high
    // byte first, followed by 64 zero bytes. That is enough for a size to be read from it, so the
    // values themselves have to be turned down.
    const auto header = [] (juce::uint32 width, juce::uint32 height)
    {
        juce::MemoryOutputStream out;
        const juce::uint8 signature[] { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
        out.write (signature, sizeof (signature));
        out.writeIntBigEndian ((int) width);
        out.writeIntBigEndian ((int) height);
        out.writeRepeatedByte (0, 64);
        return out.getMemoryBlock();
    };

    FaceGrabber::directory().getChildFile ("zero.png").replaceWithData (header (0, 100).getData(), header (0, 100).getSize());
    FaceGrabber::directory().getChildFile ("huge.png").replaceWithData (header (20000, 100).getData(), header (20000, 100).getSize());
    FaceGrabber::directory().getChildFile ("short.png").replaceWithText ("\x89PNG");
    writePng ("fine.png", 200, 150);

    EXPECT_EQ (GalleryPreviews::dimensions (addressOf ("zero.png")), juce::Point<int>());
    EXPECT_EQ (GalleryPreviews::dimensions (addressOf ("huge.png")), juce::Point<int>());
    EXPECT_EQ (GalleryPreviews::dimensions (addressOf ("short.png")), juce::Point<int>());
    EXPECT_EQ (GalleryPreviews::dimensions (addressOf ("missing.png")), juce::Point<int>());
    EXPECT_EQ (GalleryPreviews::dimensions (addressOf ("fine.png")), juce::Point<int> (200, 150));

    Previews p;
    // fine.png goes last because addresses are worked through in order: once it is reported, the
    // others have had their turn. The extra 200 ms would still let a stray callback show up.
    p.previews->prepare ({ addressOf ("zero.png"), addressOf ("huge.png"), addressOf ("missing.png"), addressOf ("fine.png") });
    ASSERT_TRUE (runMessagesUntil ([&] { return ! p.ready.empty(); }));
    runMessagesFor (200);
    ASSERT_EQ (p.ready.size(), 1u);
    EXPECT_EQ (p.ready[0].address, addressOf ("fine.png"));

    for (auto name : { "zero.png", "huge.png" })
    {
        EXPECT_FALSE (GalleryPreviews::cached (FaceGrabber::directory().getChildFile (name)).exists());
        EXPECT_FALSE (GalleryPreviews::thumbnail (FaceGrabber::directory().getChildFile (name)).exists());
    }
}

TEST (GalleryPreviews, AFailedWriteGivesNoCallbackAndLeavesNoFile)
{
    const auto picture = writePng ("blocked.png", 300, 200);
    // A folder now stands where the thumbnail has to be written, so that write fails. The name is
    // worked out from the picture file, which is why the picture is written first and left alone
    // afterwards.
    blockWithFolder (GalleryPreviews::thumbnail (picture));

    Previews p;
    p.previews->prepare ({ addressOf ("blocked.png") });
    // No callback is expected, so there is nothing to wait for but the time. The preview must be
    // absent as well, since one without its thumbnail would be half a result.
    runMessagesFor (500);
    EXPECT_TRUE (p.ready.empty());
    EXPECT_FALSE (GalleryPreviews::cached (picture).exists());
}
}
