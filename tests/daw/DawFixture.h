#pragma once

#include "daw/DawConnection.h"
#include "daw/DawPaths.h"
#include "platform/testing/FakeServices.h"
#include "tests/support/TestFiles.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>


namespace studio::test
{

/** A UDP socket standing in for an adapter: bound to 127.0.0.1 and a port. */
struct AdapterSocket
{
    explicit AdapterSocket (int port, const juce::String& address = "127.0.0.1")
    {
        bound = socket.bindToPort (port, address);
    }

    /** Sends a JSON text to the application's port. */
    void send (const juce::String& text)
    {
        socket.write ("127.0.0.1", DawConnection::appPort, text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    }

    /** The next datagram, or void after 5 s without one. */
    juce::var receive()
    {
        if (socket.waitUntilReady (true, 5000) != 1)
            return {};

        char buffer[65536];
        const auto got = socket.read (buffer, (int) sizeof (buffer), false);
        return got > 0 ? juce::JSON::parse (juce::String::fromUTF8 (buffer, got)) : juce::var();
    }

    juce::DatagramSocket socket { false };
    bool bound = false;
};

/** A DawConnection over fake services, with what it reports collected. */
class DawFixture : public ::testing::Test
{
protected:
    std::shared_ptr<platform::FakeWorkspace> workspace = std::make_shared<platform::FakeWorkspace>();
    std::shared_ptr<platform::FakePermissions> permissions = std::make_shared<platform::FakePermissions>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<std::vector<platform::MidiSink::Sent>> midi;
    juce::StringArray notices, remembered;
    std::pair<juce::String, juce::String> setupResult { "waiting", "Live is set up. Waiting for its connection..." };
    std::shared_ptr<std::atomic<int>> setupsRun = std::make_shared<std::atomic<int>> (0);
    std::unique_ptr<DawConnection> daw;

    static constexpr int flPid = 4101, livePid = 4102, logicPid = 4103, ownPid = 4199;

    DawServices services (bool withMidi = true)
    {
        DawServices s;
        s.workspace = workspace;
        s.permissions = permissions;
        s.clock = clock;
        s.scripts = juce::File (KXQ_TEST_SCRIPTS);

        if (withMidi)
        {
            s.makeMidiSource = [this]
            {
                auto sink = std::make_unique<platform::MidiSink> (clock);
                midi = sink->sent;
                return sink;
            };
        }

        // runs on the setup thread, which may outlive the test: it holds copies only
        s.liveSetup = [result = setupResult, runs = setupsRun] (int, std::shared_ptr<std::atomic<bool>>)
        {
            ++*runs;
            return result;
        };

        return s;
    }

    void make (bool withMidi = true)
    {
        daw.reset();
        daw = std::make_unique<DawConnection> (services (withMidi));
        daw->status = [this] (const juce::String& s) { notices.add (s); };
        daw->remember = [this] (const juce::String& name, const juce::String& format, bool instrument)
        {
            remembered.add (name + "|" + format + "|" + (instrument ? "instrument" : "effect"));
        };
    }

    void SetUp() override
    {
        // a clean home for every case, also when they share one process
        for (const auto& folder : { dawpaths::documents(), dawpaths::music(), dawpaths::library(), supportFolder() })
            folder.deleteRecursively();
    }

    void TearDown() override
    {
        daw.reset();
        // let a posted Live result find its connection gone
        runPendingMessages();
    }

    /** An adapter state as JSON text. */
    static juce::String adapterState (const juce::String& host, int protocol, const juce::String& extra = {})
    {
        return "{\"host\":\"" + host + "\",\"connected\":true,\"protocol\":" + juce::String (protocol)
             + ",\"target\":\"" + (host == "FL Studio" ? "Insert 1 - Vocals" : "1-Audio") + "\""
             + ",\"targetId\":\"t1\",\"bridgeSession\":\"s1\",\"insert\":1,\"freeSlots\":9,\"canLoad\":true"
             + ",\"requestId\":\"\",\"busy\":false,\"error\":\"\"" + extra + "}";
    }

    /** Sends an adapter state from the adapter's own port and polls once. */
    juce::var report (const juce::String& host, int protocol, const juce::String& extra = {})
    {
        AdapterSocket adapter (host == "FL Studio" ? DawConnection::flPort : DawConnection::livePort);
        EXPECT_TRUE (adapter.bound);
        adapter.send (adapterState (host, protocol, extra));
        return daw->state();
    }
};
}
