// Detection of the current DAW, adapter state over UDP and from FL's file,
// the Live phase, the port and FL's keep-alive.

#include "tests/daw/DawFixture.h"

#include "library/StoragePaths.h"
#include "tests/support/StallingDrive.h"

namespace studio::test
{
namespace
{
using DawState = DawFixture;

// The table fixes how far each match reaches: Live accepts a suffix ("com.ableton.live.12"), FL
// does not ("com.image-line.flstudio.beta" gives nothing), and "com.apple.logic" alone is too
// short for Logic. An identifier that is no known DAW, the empty one included, gives an empty host
// rather than a guess.
TEST (HostFor, MapsBundleIdentifiers)
{
    const std::pair<const char*, const char*> cases[] = {
        { "com.image-line.flstudio", "FL Studio" },
        { "com.image-line.flstudio.beta", "" },
        { "com.ableton.live", "Ableton Live" },
        { "com.ableton.live.12", "Ableton Live" },
        { "com.apple.logic10", "Logic Pro" },
        { "com.apple.logic.pro", "Logic Pro" },
        { "com.apple.mobilelogic", "Logic Pro" },
        { "com.apple.logic", "" },
        { "org.kxq.studio", "" },
        { "", "" },
    };

    for (const auto& [identifier, host] : cases)
        EXPECT_EQ (hostFor (identifier), juce::String (host)) << identifier;
}

TEST_F (DawState, NoDawRunning)
{
    make();
    const auto s = daw->state();
    EXPECT_EQ (s["host"].toString(), "");
    EXPECT_EQ (s["target"].toString(), "Open a DAW");
    EXPECT_FALSE ((bool) s["connected"]);
    EXPECT_EQ (s["error"].toString(), "");
    EXPECT_EQ ((int) s["accessibility"], 1);
    EXPECT_EQ ((int) s["protocol"], 2);
    EXPECT_EQ ((int) s["insert"], -1);
    // Void, yet still a property of the object: the key list below counts on "requestId" being
    // there even when no request is known.
    EXPECT_TRUE (s["requestId"].isVoid());

    // The keys in the order state() sets them. Both arrays are compared element by element, so a
    // property that is added, removed or moved in state() must be changed here at the same place.
    const juce::StringArray keys { "host", "target", "connected", "liveSetup", "insert", "targetId", "bridgeSession",
                                   "freeSlots", "channel", "channelName", "channelType", "protocol", "slotsVerified",
                                   "slots", "requestId", "busy", "accessibility", "canLoad", "error" };
    juce::StringArray names;

    for (const auto& property : s.getDynamicObject()->getProperties())
        names.add (property.name.toString());

    EXPECT_EQ (names, keys);
}

// The steps share one connection and one workspace, and each starts from what the one before left,
// so they can't be reordered. state() runs after each change because the choice depends on the
// host it settled on earlier.
TEST_F (DawState, ChoosesTheHost)
{
    make();
    // The order of these calls gives the indexes used in the steps: 0 is FL, 1 Live, 2 our own
    // window, and Logic becomes 3 when it is added later. A DAW that quits is only marked
    // terminated, so the indexes stay valid.
    workspace->add (flPid, "com.image-line.flstudio");
    workspace->add (livePid, "com.ableton.live");
    workspace->add (ownPid, "org.kxq.studio");

    struct Step
    {
        const char* label;
        std::function<void()> change;
        const char* host;
    };

    // The rule the steps trace: a DAW in front wins; otherwise the last chosen one stays while it
    // runs; otherwise the only DAW running is taken; otherwise there is none. So Logic's start
    // does not displace FL, but Logic takes over once FL has quit.
    const Step steps[] = {
        { "two DAWs, none in front", [] {}, "" },
        { "FL in front", [&] { workspace->frontPid = flPid; }, "FL Studio" },
        { "our own window in front keeps FL", [&] { workspace->frontPid = ownPid; }, "FL Studio" },
        { "Live in front", [&] { workspace->frontPid = livePid; }, "Ableton Live" },
        { "Live quits, FL is the only DAW", [&] { workspace->apps[1].terminated = true; workspace->frontPid = ownPid; }, "FL Studio" },
        { "Logic starts; FL still runs and stays", [&] { workspace->add (logicPid, "com.apple.logic10"); }, "FL Studio" },
        { "FL quits: Logic is the only DAW", [&] { workspace->apps[0].terminated = true; }, "Logic Pro" },
        { "Logic quits, Live back twice, none in front", [&] {
              // Two processes of the same DAW count as two candidates. With neither in front the
              // host is empty, although both are Live.
              workspace->apps[3].terminated = true;
              workspace->add (4201, "com.ableton.live");
              workspace->add (4202, "com.ableton.live.11"); }, "" },
    };

    for (const auto& step : steps)
    {
        step.change();
        const auto s = daw->state();
        EXPECT_EQ (s["host"].toString(), juce::String (step.host)) << step.label;
    }
}

TEST_F (DawState, SilentAdapterShowsTheWaitingTexts)
{
    const std::pair<const char*, const char*> cases[] = {
        { "com.image-line.flstudio", "FL Studio detected - waiting for the selected insert connection." },
        { "com.ableton.live", "Live detected. Click Connect Live in Studio Settings to finish automatically." },
        { "com.apple.logic10", "Select one Logic track and show its Inspector channel strip (Audio FX slots)." },
    };

    for (const auto& [identifier, error] : cases)
    {
        // Each case gets an empty workspace and a new connection, so no host chosen in the case
        // before can carry over. The process id is the same for all three; the identifier alone
        // decides the host.
        workspace->apps.clear();
        workspace->add (flPid, identifier);
        make();
        const auto s = daw->state();
        EXPECT_EQ (s["target"].toString(), "Selected track needs validation") << identifier;
        EXPECT_FALSE ((bool) s["connected"]);
        EXPECT_EQ (s["error"].toString(), juce::String (error));
    }
}

TEST_F (DawState, AdapterStateOverUdp)
{
    workspace->add (flPid, "com.image-line.flstudio");
    make();

    // The third argument adds fields to the reported JSON. The adapter's "error" also carries good
    // news such as "Loaded A", and state() must pass it on without treating the adapter as
    // disconnected.
    auto s = report ("FL Studio", 7, ",\"slots\":[\"A\",\"\"],\"error\":\"Loaded A on Insert 1 - Vocals.\"");
    EXPECT_TRUE ((bool) s["connected"]);
    EXPECT_EQ (s["target"].toString(), "Insert 1 - Vocals");
    EXPECT_EQ (s["error"].toString(), "Loaded A on Insert 1 - Vocals.");
    EXPECT_EQ (s["slots"].size(), 2);
    EXPECT_EQ ((int) s["protocol"], 7);

    // silent for 3000 ms: not connected, but the stored state still supplies its numbers
    clock->advance (3000);
    // Exactly 3000 ms of silence is already too long. The target and the slots are withdrawn, as
    // they may no longer match what is selected in FL.
    s = daw->state();
    EXPECT_FALSE ((bool) s["connected"]);
    EXPECT_EQ (s["target"].toString(), "Selected track needs validation");
    EXPECT_EQ ((int) s["insert"], 1);
    EXPECT_EQ ((int) s["protocol"], 7);
    EXPECT_TRUE (s["slots"].isVoid());
}

TEST_F (DawState, DropsDatagramsFromTheWrongSender)
{
    workspace->add (livePid, "com.ableton.live");
    make();

    {
        // The sockets live in an inner scope so that they are gone before report() sends Live's
        // state further down.
        AdapterSocket wrongPort (DawConnection::flPort);      // Live's state from FL's port
        wrongPort.send (adapterState ("Ableton Live", 8));
        AdapterSocket otherPort (0);
        otherPort.send (adapterState ("Ableton Live", 8));
        // The right port but another loopback address, so the port alone must not be enough. The
        // bind is asserted because without it the datagram would not test the address.
        AdapterSocket otherAddress (DawConnection::livePort, "127.0.0.2");
        ASSERT_TRUE (otherAddress.bound);
        otherAddress.send (adapterState ("Ableton Live", 8));
        // The right sender with unusable content: the first text does not parse, the second is
        // valid JSON but not an object.
        AdapterSocket live (DawConnection::livePort);
        live.send ("not json");
        live.send ("[1,2,3]");
    }

    // One poll meets all five datagrams, well below its limit of 32, so none is left over to blur
    // the next check.
    EXPECT_FALSE ((bool) daw->state()["connected"]);
    // The same state from the proper sender connects, which shows that the sender, not the
    // content, made the earlier ones fail, and that bad datagrams do no lasting harm.
    EXPECT_TRUE ((bool) report ("Ableton Live", 8)["connected"]);
}

TEST_F (DawState, DrainsAtMost32DatagramsPerPoll)
{
    workspace->add (flPid, "com.image-line.flstudio");
    make();
    AdapterSocket adapter (DawConnection::flPort);

    // Each datagram carries its number as the target's name, so the target shows which one was
    // read last.
    for (int i = 0; i < 40; ++i)
        adapter.send (adapterState ("FL Studio", 7).replace ("Insert 1 - Vocals", "T" + juce::String (i)));

    // The first poll reads T0 to T31 and the newest one read wins; the remaining eight, T32 to
    // T39, wait for the second poll. The limit keeps a flood of datagrams from holding up a poll.
    EXPECT_EQ (daw->state()["target"].toString(), "T31");
    EXPECT_EQ (daw->state()["target"].toString(), "T39");
}

TEST_F (DawState, BridgeStateFileFreshness)
{
    const auto file = dawpaths::flAdapterFolder().getChildFile ("bridge-state.json");

    struct Case
    {
        const char* label;
        double ageMs;
        bool connectedFlag;
        bool taken;
    };

    // An age of 2999 ms is taken and 3000 ms is not, the same limit as for silence over UDP. A
    // negative age, from a file dated after the wall clock, is refused too, as is a fresh file
    // that says it is not connected.
    const Case cases[] = {
        { "1 s old", 1000, true, true },
        { "2999 ms old", 2999, true, true },
        { "3 s old", 3000, true, false },
        { "from the future", -1000, true, false },
        { "not connected", 1000, false, false },
    };

    workspace->add (flPid, "com.image-line.flstudio");

    for (const auto& c : cases)
    {
        // A new connection per case, since one that has already taken a file would not show
        // whether this one is accepted.
        make();
        auto text = adapterState ("FL Studio", 7);

        // The replacement needs the exact spelling in adapterState()'s text, without a space after
        // the colon; otherwise the flag stays true and this case fails.
        if (! c.connectedFlag)
            text = text.replace ("\"connected\":true", "\"connected\":false");

        writeBytes (file, text);
        // The wall clock is set from the file's real modification time, so the age is exact
        // however long the write took.
        clock->wall = platform::modificationTime (file) + juce::RelativeTime::milliseconds ((juce::int64) c.ageMs);
        EXPECT_EQ ((bool) daw->state()["connected"], c.taken) << c.label;
    }

    // a file already taken is not read again
    make();
    writeBytes (file, adapterState ("FL Studio", 7));
    clock->wall = platform::modificationTime (file) + juce::RelativeTime::milliseconds (10);
    EXPECT_TRUE ((bool) daw->state()["connected"]);
    clock->advance (3000);
    EXPECT_FALSE ((bool) daw->state()["connected"]);

    // nor is it read while FL is not running
    workspace->apps.clear();
    workspace->add (livePid, "com.ableton.live");
    make();
    writeBytes (file, adapterState ("FL Studio", 7));
    clock->wall = platform::modificationTime (file);
    daw->state();
    // The stored states are checked directly: with Live as the host, "connected" would be false
    // even if FL's file had been read.
    EXPECT_FALSE (daw->hostStates.contains ("FL Studio"));
}

TEST_F (DawState, ABridgeStateFileThatStopsAnsweringNeverHoldsThePoll)
{
    // The adapter's folder (in ~/Documents) is on a drive that stops answering.
    StallingDrive drive (dawpaths::flAdapterFolder(), { "bridge-state.json" });

    if (! drive.mounted())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    workspace->add (flPid, "com.image-line.flstudio");
    make();
    drive.stall();
    // The rescue comes long after the polls should be done: at their limits they take 2.5 s plus
    // 20 times 0.2 s, 6.5 s in all. A poll that really waits for the drive therefore exceeds its
    // limit.
    const AnswerAfter rescue (drive, 12000);

    // The first poll waits for the read a short while; those after it find
    // the read still hanging and go on at once, with no FL state.
    EXPECT_LT (elapsed ([&] { EXPECT_FALSE ((bool) daw->state()["connected"]); }).count(), 2500);

    for (int poll = 0; poll < 20; ++poll)
        EXPECT_LT (elapsed ([&] { EXPECT_FALSE ((bool) daw->state()["connected"]); }).count(), 200) << poll;

    // Once the drive answers, the adapter's state over UDP is still taken.
    drive.answer();
    // Each try sends a new report and polls again, so the test does not depend on how soon the
    // hanging read ends.
    EXPECT_TRUE (eventually ([&] { return (bool) report ("FL Studio", 7)["connected"]; }, 10000));
}

TEST_F (DawState, FlSettingsThatStopAnsweringNeverHoldThePoll)
{
    // FL's settings (in the user's home) are on a drive that stops answering.
    StallingDrive drive (dawpaths::library());

    if (! drive.mounted())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    clock->advance (20000);
    make();
    drive.stall();
    const AnswerAfter rescue (drive, 12000);

    // Looked at every 10 s while FL is closed: the first look waits a short
    // while, those after it find it still hanging and go on at once.
    for (int check = 0; check < 3; ++check)
    {
        // One millisecond more than the 10 s interval, so that each pass makes a new look due.
        clock->advance (10001);
        EXPECT_LT (elapsed ([&] { daw->state(); }).count(), check == 0 ? 2500 : 300) << check;
        EXPECT_EQ (daw->setupMessage, "FL Studio settings did not answer (their drive may be offline).") << check;
    }

    drive.answer();
    // The clock must move on in each try, or no further look would be due. The changed message
    // proves that a look has now finished: the drive answered and holds no settings.
    EXPECT_TRUE (eventually ([&] { clock->advance (10001); daw->state(); return daw->setupMessage == "FL Studio settings not found."; }, 10000));
}

TEST_F (DawState, LiveProtocol7NeverConnects)
{
    workspace->add (livePid, "com.ableton.live");
    // Written before make(), because the connection picks up the pending request when it is
    // created: livePending is already true before the first poll.
    writeBytes (StoragePaths::support().getChildFile ("pending-live-connection.json"), "{\"requested\":true}");
    permissions->trusted = false;   // no automatic setup in this test
    make();
    EXPECT_TRUE (daw->livePending);

    // Protocol 7 is enough for FL but not for Live. The pending request must survive such a
    // report, both in memory and on disk, so that the setup can still be finished.
    auto s = report ("Ableton Live", 7);
    EXPECT_FALSE ((bool) s["connected"]);
    EXPECT_FALSE ((bool) s["liveSetup"]["connected"]);
    EXPECT_TRUE (daw->livePending);
    EXPECT_TRUE (StoragePaths::support().getChildFile ("pending-live-connection.json").existsAsFile());

    s = report ("Ableton Live", 8);
    EXPECT_TRUE ((bool) s["connected"]);
    EXPECT_EQ (s["liveSetup"]["phase"].toString(), "ready");
    EXPECT_FALSE (daw->livePending);
    EXPECT_FALSE (StoragePaths::support().getChildFile ("pending-live-connection.json").exists());
    // The whole list is compared, so the old protocol's report must not have caused a notice of
    // its own.
    EXPECT_EQ (notices, juce::StringArray ("Connected. Studio follows your selected Live track."));

    const auto record = juce::JSON::parse (StoragePaths::support().getChildFile ("live-connection-status.json"));
    EXPECT_EQ (record["phase"].toString(), "ready");
    EXPECT_TRUE ((bool) record["connected"]);
    EXPECT_EQ ((int) record["accessibility"], 0);
    EXPECT_TRUE (record["time"].toString().containsChar ('T'));

    // An adapter error turns a connected Live's phase from "ready" to "error", and the change of
    // phase brings a second notice.
    s = report ("Ableton Live", 8, ",\"adapterError\":\"Live's browser is unavailable.\"");
    EXPECT_EQ (s["liveSetup"]["phase"].toString(), "error");
    EXPECT_EQ (notices[1], "Live's browser is unavailable.");
}

TEST_F (DawState, LiveStatusFileFormat)
{
    workspace->add (livePid, "com.ableton.live");
    permissions->trusted = false;
    make();
    // Set by hand to a recognisable number, so that the file's line can be compared exactly.
    daw->lastSetupPid = 77;
    report ("Ableton Live", 8);

    const auto text = readBytes (StoragePaths::support().getChildFile ("live-connection-status.json"));
    const auto lines = juce::StringArray::fromLines (text);
    ASSERT_EQ (lines.size(), 8) << text;
    EXPECT_EQ (lines[0], "{");
    EXPECT_EQ (lines[1].trim(), "\"phase\": \"ready\",");
    EXPECT_EQ (lines[2].trim(), "\"detail\": \"Connected. Studio follows your selected Live track.\",");
    EXPECT_EQ (lines[3].trim(), "\"accessibility\": 0,");
    EXPECT_EQ (lines[4].trim(), "\"lastSetupPid\": 77,");
    EXPECT_EQ (lines[5].trim(), "\"connected\": true,");
    EXPECT_TRUE (lines[6].trim().startsWith ("\"time\": \"")) << lines[6];
    EXPECT_EQ (lines[7], "}");
    // Eight lines have seven breaks of two characters each, 14 in all, so there is none after the
    // closing brace. The next check rules out a lone LF.
    EXPECT_EQ (text.length() - text.replace ("\r\n", "").length(), 2 * 7) << "every line break is CR LF";
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    // the local time with separators and milliseconds
    const auto time = lines[6].fromFirstOccurrenceOf (": \"", false, false).upToLastOccurrenceOf ("\"", false, false);
    // Characters 0 to 18 hold the date and time, 19 the point, 20 to 22 the milliseconds, and the
    // zone starts at 23. The zone may be Z or an offset, as it depends on the machine.
    EXPECT_EQ (time.substring (0, 19), clock->wall.formatted ("%Y-%m-%dT%H:%M:%S"));
    EXPECT_EQ (time[19], '.');
    EXPECT_TRUE (time.substring (20, 23).containsOnly ("0123456789"));
    EXPECT_TRUE (time.getLastCharacter() == 'Z' || time.substring (23, 24) == "+" || time.substring (23, 24) == "-") << time;
}

TEST_F (DawState, WaitingBecomesRestartOnce)
{
    workspace->add (livePid, "com.ableton.live");
    make();
    // The waiting phase is set directly and its start is the fake clock's present time, so the
    // limit is counted from here without running a real setup.
    daw->livePhase = "waiting";
    daw->liveDetail = "Connecting to Live...";
    daw->liveWaitingSinceMs = clock->ms;
    daw->state();
    // Drops anything the poll above announced, so that the final comparison sees the restart
    // notice alone.
    notices.clear();

    // At exactly 10000 ms Live is still given time; one millisecond later the phase changes.
    clock->advance (10000);
    EXPECT_EQ (daw->state()["liveSetup"]["phase"].toString(), "waiting");
    clock->advance (1);
    const auto restart = "Save your Live set, then close and reopen Live once. Studio will finish connecting automatically.";
    const auto s = daw->state();
    EXPECT_EQ (s["liveSetup"]["phase"].toString(), "restart");
    EXPECT_EQ (s["error"].toString(), restart);
    // A further poll in the same phase, which must not repeat the notice.
    daw->state();
    EXPECT_EQ (notices, juce::StringArray (restart));
}

TEST_F (DawState, BusyPortAndRebind)
{
    auto blocker = std::make_unique<juce::DatagramSocket> (false);
    blocker->setEnablePortReuse (false);
    // The port must be taken before make(), as the connection tries to bind when it is created.
    ASSERT_TRUE (blocker->bindToPort (DawConnection::appPort, "127.0.0.1"));

    workspace->add (livePid, "com.ableton.live");
    make();
    EXPECT_FALSE (daw->isBound());

    auto s = daw->state();
    EXPECT_EQ (s["liveSetup"]["phase"].toString(), "error");
    EXPECT_EQ (s["error"].toString(), "Studio's connection address is busy. Close any other Studio copy, then retry.");

    blocker.reset();
    // Binding is retried from state(), but not on each poll: after 500 ms it is too early, after
    // 1001 ms in all the freed port is taken.
    clock->advance (500);
    daw->state();
    EXPECT_FALSE (daw->isBound());
    clock->advance (501);
    daw->state();
    EXPECT_TRUE (daw->isBound());
    EXPECT_TRUE ((bool) report ("Ableton Live", 8)["connected"]);
}

TEST_F (DawState, SecondInstanceCannotShareThePort)
{
    make();
    EXPECT_TRUE (daw->isBound());
    // Built while the first one still holds the port. If both could bind, an adapter's datagram
    // would reach only one of them.
    DawConnection second (services());
    EXPECT_FALSE (second.isBound());
}

TEST_F (DawState, KeepAliveSpacing)
{
    make();
    const auto count = [this] { return (int) midi->size(); };

    daw->state();
    EXPECT_EQ (count(), 0) << "never while FL is not running";

    workspace->add (flPid, "com.image-line.flstudio");
    const double start = clock->ms;

    // The spacing counts from the last message sent: those at 0, 120 and 240 ms go out, while 119
    // and 239 ms are just too early. That makes three messages from seven polls.
    for (const double at : { 0.0, 50.0, 119.0, 120.0, 200.0, 239.0, 240.0 })
    {
        clock->ms = start + at;
        daw->state();
    }

    ASSERT_EQ (count(), 3);
    EXPECT_EQ ((*midi)[1].ms - (*midi)[0].ms, 120.0);
    EXPECT_EQ ((*midi)[2].ms - (*midi)[1].ms, 120.0);

    const auto& message = (*midi)[0].message;
    const juce::uint8 expected[] = { 0xf0, 0x7d, 0x4b, 0x58, 0x51, 0x01, 0xf7 };
    // The length is asserted first because the comparison reads seven bytes whatever the message's
    // size.
    ASSERT_EQ (message.getRawDataSize(), 7);
    EXPECT_EQ (std::memcmp (message.getRawData(), expected, 7), 0);
}

TEST_F (DawState, NoMidiSourceSendsNothing)
{
    workspace->add (flPid, "com.image-line.flstudio");
    make (false);
    EXPECT_EQ (daw->midiOutput, nullptr);
    // Nothing is checked afterwards: the poll has FL running and a null output, and passes by
    // returning without using it.
    daw->state();
}
}
}
