// Runs the picture executable as the capture workers do, on the private X
// server of the test run, against real zam-plugins bundles and two fixture
// plug-ins (no editor; a plain black editor).

#include "library/FaceGrabber.h"
#include "platform/Subprocess.h"
#include "tests/support/TestFiles.h"
#include "tools/face/FaceShot.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace studio::test
{
namespace
{
    const juce::File faceExecutable { KXQ_FACE_EXECUTABLE };
    const juce::File fixtures { KXQ_FACE_FIXTURES_DIR };

    // Scans the bundle in the test process and copies the first plug-in found, since the array
    // deletes its items on return. A bundle that gives nothing yields an empty description and no
    // failure, so the tests check the name before going on.
    juce::PluginDescription describe (const juce::String& bundlePath)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundlePath);
        return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
    }

    // Saves the description as XML in the test's home, the form the executable takes as its first
    // argument.
    juce::File writeDescription (const juce::PluginDescription& description, const juce::String& name)
    {
        const auto file = home().getChildFile (name);
        file.replaceWithText (description.createXml()->toString());
        return file;
    }

    // The code stays -1 unless the process exited by itself, so a crash or a run past the limit
    // matches none of the expected exit codes.
    struct Run
    {
        int code = -1;
        juce::String output;
    };

    Run runFace (const juce::StringArray& arguments)
    {
        juce::StringArray command { faceExecutable.getFullPathName() };
        command.addArray (arguments);
        const auto process = platform::runProcess (command, 60000);
        Run run;
        run.output = process.output.toString();
        run.code = process.ending == platform::ProcessRun::Ending::exited ? process.exitCode : -1;
        return run;
    }

    // The picture folder the application hands over is there (the executable
    // makes none); each test has a home of its own.
    juce::File picture()
    {
        // The result is a path only, so a later exists() check tells whether the executable wrote
        // the file.
        const auto folder = home().getChildFile ("faces");
        folder.createDirectory();
        return folder.getChildFile ("face.png");
    }
}

TEST (FaceExecutable, ArgumentsThatNameNoPluginExitWithTwo)
{
    const auto notDescription = home().getChildFile ("other.xml");
    notDescription.replaceWithText ("<?xml version=\"1.0\"?>\n<SETTINGS volume=\"3\"/>\n");
    const auto notXml = home().getChildFile ("text.xml");
    notXml.replaceWithText ("just some words");

    // In order: no arguments, a single one, XML that describes no plug-in, text that is not XML,
    // and a description file that is not there. The last three have a proper second argument, so
    // only the first can be at fault.
    const std::vector<juce::StringArray> cases {
        {},
        { picture().getFullPathName() },
        { notDescription.getFullPathName(), picture().getFullPathName() },
        { notXml.getFullPathName(), picture().getFullPathName() },
        { home().getChildFile ("missing.xml").getFullPathName(), picture().getFullPathName() },
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        EXPECT_EQ (runFace (arguments).code, 2);
        EXPECT_FALSE (picture().exists());
    }
}

TEST (FaceExecutable, MissingBundleExitsWithThree)
{
    // A real description with only its path changed still loads as a description, so the run gets
    // past the checks that give 2 and fails on the absent bundle with 3.
    auto description = describe ("/usr/lib/vst3/ZamComp.vst3");
    ASSERT_TRUE (description.name.isNotEmpty());
    description.fileOrIdentifier = home().getChildFile ("Gone.vst3").getFullPathName();

    EXPECT_EQ (runFace ({ writeDescription (description, "gone.xml").getFullPathName(),
                          picture().getFullPathName() }).code, 3);
    EXPECT_FALSE (picture().exists());
}

TEST (FaceExecutable, NoDisplayExitsWithFourInsteadOfCrashing)
{
    const auto description = describe ("/usr/lib/vst3/ZamComp.vst3");
    ASSERT_EQ (description.name, "ZamComp");
    const auto descriptionFile = writeDescription (description, "nodisplay.xml");

    // The child inherits this process's environment. The value is copied first because the pointer
    // from getenv may not outlive unsetenv, and it is put back before the checks so that later
    // tests in this process find it again.
    const juce::String display (std::getenv ("DISPLAY"));
    unsetenv ("DISPLAY");
    const auto run = runFace ({ descriptionFile.getFullPathName(), picture().getFullPathName() });
    setenv ("DISPLAY", display.toRawUTF8(), 1);

    EXPECT_EQ (run.code, 4) << run.output;
    // Exit code 4 also stands for a plug-in without an editor, so the message is what tells the
    // two apart.
    EXPECT_TRUE (run.output.contains ("No display")) << run.output;
    EXPECT_FALSE (picture().exists());
}

TEST (FaceExecutable, PluginWithoutEditorExitsWithFour)
{
    const auto description = describe (fixtures.getChildFile ("FaceFixtureNoEditor.vst3").getFullPathName());
    ASSERT_EQ (description.name, "Face Fixture No Editor");

    const auto run = runFace ({ writeDescription (description, "noeditor.xml").getFullPathName(),
                                picture().getFullPathName() });
    EXPECT_EQ (run.code, 4);
    // This line shows that the plug-in was loaded and created before the run gave up: the failure
    // lies with the editor, not with the bundle.
    EXPECT_TRUE (run.output.contains ("Editor target: Face Fixture No Editor; instance: Face Fixture No Editor; parameters: 0"))
        << run.output;
    EXPECT_FALSE (picture().exists());
}

TEST (FaceExecutable, BlackEditorExitsWithFiveAndKeepsTheRejectedPictureOnRequest)
{
    const auto description = describe (fixtures.getChildFile ("FaceFixtureBlack.vst3").getFullPathName());
    ASSERT_EQ (description.name, "Face Fixture Black");
    const auto descriptionFile = writeDescription (description, "black.xml");
    // The suffix goes after the whole picture name, extension included, so the rejected picture
    // lies beside face.png.
    const auto rejected = picture().getSiblingFile ("face.png.rejected.png");

    // Without the variable, neither file may appear. This run comes first, as a rejected picture
    // left by the other one would spoil the check.
    EXPECT_EQ (runFace ({ descriptionFile.getFullPathName(), picture().getFullPathName() }).code, 5);
    EXPECT_FALSE (picture().exists());
    EXPECT_FALSE (rejected.exists());

    setenv ("KXQ_CAPTURE_DIAGNOSTIC", "1", 1);
    EXPECT_EQ (runFace ({ descriptionFile.getFullPathName(), picture().getFullPathName() }).code, 5);
    unsetenv ("KXQ_CAPTURE_DIAGNOSTIC");

    EXPECT_FALSE (picture().exists());
    ASSERT_TRUE (rejected.existsAsFile());
    const auto image = juce::ImageFileFormat::loadFrom (rejected);
    ASSERT_TRUE (image.isValid());
    // The kept file must really show the black editor: it counts as blank, and its centre pixel
    // has a brightness of exactly 0.
    EXPECT_TRUE (blankScreenshot (image));
    EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2).getPerceivedBrightness(), 0.0f);
}

TEST (FaceExecutable, RealPluginEditorIsWrittenAsAPicture)
{
    const auto description = describe ("/usr/lib/vst3/ZamComp.vst3");
    ASSERT_EQ (description.name, "ZamComp");

    // An older picture of that name is replaced whole.
    writeBytes (picture(), juce::String::repeatedString ("old picture bytes ", 10000));

    const auto run = runFace ({ writeDescription (description, "zamcomp.xml").getFullPathName(),
                                picture().getFullPathName() });
    ASSERT_EQ (run.code, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Editor target: ZamComp; instance: ZamComp; parameters: ")) << run.output;
    EXPECT_TRUE (FaceGrabber::hasPicture (picture()));
    EXPECT_TRUE (FaceGrabber::isUsable (picture()));

    const auto image = juce::ImageFileFormat::loadFrom (picture());
    EXPECT_GE (image.getWidth(), 120);
    EXPECT_GE (image.getHeight(), 80);
}

TEST (FaceExecutable, RetakeWritesTheGivenFileAndKeepsOthers)
{
    const auto description = describe ("/usr/lib/vst3/ZamEQ2.vst3");
    ASSERT_EQ (description.name, "ZamEQ2");
    const auto retake = picture().getSiblingFile ("face.retake.png");
    // Plain text will do for the earlier picture, as only its bytes matter: the retake goes to the
    // path given, and face.png must read back the same.
    writeBytes (picture(), "the previous picture");

    EXPECT_EQ (runFace ({ writeDescription (description, "zameq2.xml").getFullPathName(),
                          retake.getFullPathName(), "--retake" }).code, 0);
    EXPECT_TRUE (FaceGrabber::isUsable (retake));
    EXPECT_EQ (readBytes (picture()), "the previous picture");
}
}
