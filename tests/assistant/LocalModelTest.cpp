/*
 * Checks a locally installed language model from the outside: which files on disk count as a
 * complete install, how download progress is read from a growing file of JSON lines, and how
 * helper programs are run and stopped. The fixture gives each test a folder of its own and passes
 * it to LocalModel through the options, so nothing is downloaded and the tests write the manifest,
 * the blobs and the progress lines themselves. Results are read back through state(), the same
 * object of phase, percent and flags in every test, or through the return values of modelComplete
 * and execute.
 */
#include "assistant/LocalModel.h"
#include "tests/support/TestFiles.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace studio
{
namespace
{
// Digests of the right length and alphabet but not the real hashes of the blobs, which are filled
// with zeros. The complete case still passes, so the check rests on names and sizes and not on a
// hash of the contents.
const juce::String layerHex = juce::String::repeatedString ("a", 64);
const juce::String configHex = juce::String::repeatedString ("c", 64);

// The last two parts of the path are the model and its tag, the same pair that state() reports as
// "qwen3:4b-instruct-2507-q4_K_M".
juce::File manifestIn (const juce::File& models)
{
    return models.getChildFile ("manifests/registry.ollama.ai/library/qwen3/4b-instruct-2507-q4_K_M");
}

void writeBlob (const juce::File& models, const juce::String& hex, int size)
{
    const auto blob = models.getChildFile ("blobs/sha256-" + hex);
    // Writing the file does not create its folder, and the tests delete the models folder between
    // cases.
    blob.getParentDirectory().createDirectory();
    blob.replaceWithData (juce::MemoryBlock ((size_t) size, true).getData(), (size_t) size);
}

// The size is passed as text and written without quotes, so it arrives in the manifest as a JSON
// number.
juce::String descriptor (const juce::String& digest, const juce::String& size)
{
    return "{\"digest\":\"" + digest + "\",\"size\":" + size + "}";
}

/** A fresh "Local AI" folder per test. */
class LocalModelFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The number keeps the tests of one run apart, and the delete on the next line clears what
        // an interrupted earlier run may have left under the same number.
        root = test::home().getChildFile ("Local AI " + juce::String (++counter));
        root.deleteRecursively();
        models = root.getChildFile ("models");
        options.root = root;
    }

    void TearDown() override { root.deleteRecursively(); }

    // The layers text goes into the manifest unchanged, so a test can pass a list, a bare object
    // or broken JSON. Without a config argument the manifest names the 12-byte config blob, which
    // the test has to write itself.
    void writeManifest (const juce::String& layers, const juce::String& config = {})
    {
        test::writeBytes (manifestIn (models), "{\"config\":" + (config.isEmpty() ? descriptor ("sha256:" + configHex, "12") : config)
                                                   + ",\"layers\":" + layers + "}");
    }

    // Static because the framework builds a new fixture object for each test; an ordinary member
    // would start again at 0 and hand out the same folder.
    static inline int counter = 0;
    juce::File root, models;
    LocalModel::Options options;
};

// The first row is a complete install and each later row departs from it in one respect, so a row
// that passes the check by mistake points at the rule that was lost.
TEST_F (LocalModelFiles, ManifestCheck)
{
    struct Case
    {
        const char* name;
        juce::String layers;
        juce::String config;
        int blobSize;
        bool complete;
    };

    // Without brackets this is a single object, which the "layers not an array" row uses as it
    // stands.
    const auto good = descriptor ("sha256:" + layerHex, "40");

    const Case cases[] = {
        { "complete", "[" + good + "]", {}, 40, true },
        { "empty layers", "[]", {}, 40, false },
        { "layers not an array", good, {}, 40, false },
        { "upper-case hex", "[" + descriptor ("sha256:" + layerHex.toUpperCase(), "40") + "]", {}, 40, false },
        { "63 hex characters", "[" + descriptor ("sha256:" + layerHex.substring (1), "40") + "]", {}, 40, false },
        { "other algorithm", "[" + descriptor ("sha512:" + layerHex, "40") + "]", {}, 40, false },
        { "size 0", "[" + descriptor ("sha256:" + layerHex, "0") + "]", {}, 0, false },
        { "blob one byte short", "[" + good + "]", {}, 39, false },
        { "config missing its blob", "[" + good + "]", descriptor ("sha256:" + juce::String::repeatedString ("d", 64), "12"), 40, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starting from an empty folder keeps a blob of the previous row from standing in for one
        // that this row lacks.
        models.deleteRecursively();
        writeBlob (models, configHex, 12);
        writeBlob (models, layerHex, c.blobSize);
        writeManifest (c.layers, c.config);
        EXPECT_EQ (LocalModel::modelComplete (models), c.complete);
    }

    // A blob named with ':' is not the one the runtime keeps.
    models.deleteRecursively();
    writeBlob (models, configHex, 12);
    // The file holds 40 bytes, exactly the size the manifest states, so its name is the one thing
    // that can make the check fail.
    models.getChildFile ("blobs/sha256:" + layerHex).replaceWithText (juce::String::repeatedString ("a", 40));
    writeManifest ("[" + good + "]");
    EXPECT_FALSE (LocalModel::modelComplete (models));

    // A manifest nested 100,000 deep is refused, not a crash.
    writeManifest (juce::String::repeatedString ("[", 100000));
    EXPECT_FALSE (LocalModel::modelComplete (models));

    // With no models folder at all the answer is a plain false.
    models.deleteRecursively();
    EXPECT_FALSE (LocalModel::modelComplete (models));
}

// Whether the model is installed is decided from the files present when the object is built, so
// the test builds one LocalModel before writing them and another after.
TEST_F (LocalModelFiles, InstalledCheckAtConstructionAndStateKeys)
{
    {
        const LocalModel fresh (options);
        const auto state = fresh.state();
        auto* object = state.getDynamicObject();
        ASSERT_NE (object, nullptr);

        juce::StringArray keys;
        // The properties keep the order in which they were set, so the joined text checks the
        // order of the keys as well as their names.
        for (const auto& p : object->getProperties())
            keys.add (p.name.toString());

        EXPECT_EQ (keys.joinIntoString (","), "phase,percent,busy,ready,installed,error,model,folder");
        EXPECT_EQ (state["phase"].toString(), "Not installed");
        EXPECT_EQ ((double) state["percent"], 0.0);
        EXPECT_FALSE ((bool) state["busy"]);
        EXPECT_FALSE ((bool) state["ready"]);
        EXPECT_FALSE ((bool) state["installed"]);
        EXPECT_EQ (state["error"].toString(), "");
        EXPECT_EQ (state["model"].toString(), "qwen3:4b-instruct-2507-q4_K_M");
        EXPECT_EQ (state["folder"].toString(), root.getFullPathName());
        // SetUp leaves this folder deleted, so its existence here shows that LocalModel made it.
        EXPECT_TRUE (root.isDirectory());
    }

    writeBlob (models, configHex, 12);
    writeBlob (models, layerHex, 40);
    writeManifest ("[" + descriptor ("sha256:" + layerHex, "40") + "]");

    const LocalModel installed (options);
    const auto state = installed.state();
    EXPECT_EQ (state["phase"].toString(), "Installed on this computer");
    EXPECT_EQ ((double) state["percent"], 100.0);
    EXPECT_TRUE ((bool) state["installed"]);
    // Installed and ready are separate: complete files give 100 percent and the installed flag,
    // but do not make the model ready for use.
    EXPECT_FALSE ((bool) state["ready"]);

    // The default folder is "Local AI" in the support folder.
    EXPECT_EQ (LocalModel().state()["folder"].toString(), test::supportFolder().getChildFile ("Local AI").getFullPathName());
}

TEST_F (LocalModelFiles, ProgressIsReadIncrementally)
{
    LocalModel model (options);
    const auto stream = root.getChildFile ("download.jsonl");
    // Carries the reading state from one call to the next: the byte position reached, the bytes of
    // a line whose end has not arrived, and whether success was reported.
    LocalModel::Progress progress;

    // The parts differ in size on purpose. Half of 100 MB must not move the percent, while half of
    // 2 GB adds 37.5 points to the starting 20.
    const juce::String first = "{\"status\":\"pulling manifest\"}\n"
                               "{\"status\":\"pulling 1\",\"total\":100000000,\"completed\":50000000}\n";
    const juce::String half = "{\"status\":\"pulling 2\",\"total\":2000000000,\"completed\":1000000000}\n";

    // Lines of small parts leave the percent alone.
    test::writeBytes (stream, first + half.substring (0, 25));
    model.update ("Downloading Qwen 3 (about 2.5 GB)", 20.0, {});
    model.readProgress (stream, progress);
    EXPECT_EQ ((double) model.state()["percent"], 20.0);
    // The position also covers the 25 bytes of the unfinished line. They wait in pending, so the
    // next call reads on from here and does not fetch them again.
    EXPECT_EQ (progress.position, (juce::int64) (first.getNumBytesAsUTF8() + 25));

    // The split line is taken once its end arrives: 20 + 1e9 * 75 / 2e9.
    stream.appendText (half.substring (25));
    model.readProgress (stream, progress);
    // A counted part replaces the longer phase text that update() set before the download.
    EXPECT_EQ (model.state()["phase"].toString(), "Downloading Qwen 3");
    EXPECT_DOUBLE_EQ ((double) model.state()["percent"], 57.5);
    EXPECT_EQ (progress.pending.getSize(), 0u);
    EXPECT_FALSE (progress.success);

    // A line nested 100,000 deep is skipped, not a crash.
    stream.appendText (juce::String::repeatedString ("[", 100000) + "\n");
    model.readProgress (stream, progress);
    EXPECT_DOUBLE_EQ ((double) model.state()["percent"], 57.5);

    // A server error is shown as one capped line of text; the download goes on.
    const auto longError = juce::String::repeatedString ("x", 1000);
    stream.appendText ("{\"error\":\"no space\\nleft <b>" + longError + "\"}\n");
    model.readProgress (stream, progress);
    auto state = model.state();
    EXPECT_EQ (state["phase"].toString(), "Setup needs attention");
    EXPECT_EQ ((double) state["percent"], 0.0);
    // The line break inside the JSON string becomes a space, while the markup characters stay as
    // ordinary text.
    EXPECT_TRUE (state["error"].toString().startsWith ("no space left <b>xxx"));
    EXPECT_LE (state["error"].toString().length(), LocalModel::maxErrorLength);

    // A character split across two reads stays whole.
    const auto status = juce::String::fromUTF8 ("{\"status\":\"t\xc3\xa9l\xc3\xa9" "chargement\"}\n");
    const auto bytes = status.toRawUTF8();
    stream.appendData (bytes, 14);   // ends inside the first two-byte character
    model.readProgress (stream, progress);
    stream.appendData (bytes + 14, status.getNumBytesAsUTF8() - 14);
    stream.appendText ("{\"status\":\"success\"}\n");
    model.readProgress (stream, progress);
    // Success comes from the status line itself; the earlier error line had put the percent back
    // to 0.
    EXPECT_TRUE (progress.success);
    EXPECT_EQ (progress.pending.getSize(), 0u);
}

TEST_F (LocalModelFiles, ExecuteEndsOnExitTimeOutOrCancel)
{
    LocalModel model (options);
    // True stands for a program that ran and exited with 0. A non-zero exit code and a program
    // that can't be started both give false.
    EXPECT_TRUE (model.execute ({ "/bin/true" }, 5000));
    EXPECT_FALSE (model.execute ({ "/bin/false" }, 5000));
    EXPECT_FALSE (model.execute ({ root.getChildFile ("no such program").getFullPathName() }, 5000));

    const auto marker = root.getChildFile ("still running");
    auto start = juce::Time::getMillisecondCounterHiRes();
    // The shell would create the marker after two seconds, but its time is up after 300 ms. The
    // marker is looked for at the end of the test to see whether the script lived on.
    EXPECT_FALSE (model.execute ({ "/bin/sh", "-c", "sleep 2; touch '" + marker.getFullPathName() + "'" }, 300));
    // The limit lies below the script's own two seconds, so returning in time can't be explained
    // by the script finishing by itself.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1500);

    // A cancel ends a running program as well (this is how an unpack stops).
    std::thread canceller ([&] { juce::Thread::sleep (300); model.cancel(); });
    start = juce::Time::getMillisecondCounterHiRes();
    // The 60-second allowance is far longer than the sleep, so a return within three seconds must
    // come from the cancel.
    EXPECT_FALSE (model.execute ({ "/bin/sleep", "10" }, 60000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 3000);
    canceller.join();

    // Longer than the script's two-second sleep, so a surviving shell would have created the
    // marker by now.
    juce::Thread::sleep (2200);
    EXPECT_FALSE (marker.exists());   // the killed program did not go on
}
}
}
