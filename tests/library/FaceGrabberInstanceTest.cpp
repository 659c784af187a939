// The in-process grabber: the application never creates one, but it works.

#include "library/FaceGrabber.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace studio::test
{
namespace
{
    std::vector<juce::PluginDescription> scan (const juce::StringArray& bundles)
    {
        juce::VST3PluginFormat format;
        std::vector<juce::PluginDescription> result;

        for (const auto& bundle : bundles)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, bundle);

            if (! found.isEmpty())
                result.push_back (*found.getFirst());
        }

        return result;
    }
}

TEST (FaceGrabberInstance, SkipsPluginsWithoutEditorAndWritesTheOthers)
{
    // The framework installs its lenient X error handler only in an
    // application; on a fresh display its windows ask for properties that
    // do not exist yet.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    const auto descriptions = scan ({ juce::File (KXQ_FACE_FIXTURES_DIR).getChildFile ("FaceFixtureNoEditor.vst3").getFullPathName(),
                                      "/usr/lib/vst3/ZamComp.vst3" });
    ASSERT_EQ (descriptions.size(), 2u);

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    juce::StringArray captured;
    int busyCalls = 0;
    FaceGrabber grabber (formats, [&] { return ++busyCalls == 1; }, [&] (const juce::String& id) { captured.add (id); });
    grabber.request (descriptions);

    ASSERT_TRUE (runMessagesUntil ([&] { return ! captured.isEmpty(); }));
    runMessagesFor (300);

    EXPECT_GE (busyCalls, 2); // the first capture waited while busy
    EXPECT_EQ (captured, juce::StringArray (descriptions[1].createIdentifierString()));
    EXPECT_TRUE (FaceGrabber::isUsable (FaceGrabber::fileFor (descriptions[1].createIdentifierString())));
    EXPECT_FALSE (FaceGrabber::fileFor (descriptions[0].createIdentifierString()).exists());
    EXPECT_LE (juce::ImageFileFormat::loadFrom (FaceGrabber::fileFor (captured[0])).getWidth(), 720);

    // After shutdown a request does nothing.
    grabber.shutdown();
    FaceGrabber::fileFor (captured[0]).deleteFile();
    grabber.request (descriptions);
    runMessagesFor (1500);
    EXPECT_EQ (captured.size(), 1);
    EXPECT_FALSE (FaceGrabber::fileFor (captured[0]).exists());
}
}
