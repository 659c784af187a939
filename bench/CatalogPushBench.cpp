// The catalog push of the studio window with 10,000 plug-ins, into the page
// in Debian's headless Chromium over the real bridge: the time from
// pushCatalog to the page holding the list (the catalog job, the event over
// the socket, the page's parse and listeners), and the JSON size.
//
// Runs in a scratch home and needs an X server:
//     xvfb-run -a ./build/bench/catalog_push_bench [count]

#include "bench/SyntheticPlugins.h"
#include "engine/StudioProcessor.h"
#include "library/StoragePaths.h"
#include "tests/support/MessageLoop.h"
#include "window/StudioEditor.h"

#include <cstdlib>
#include <iostream>

using studio::test::runMessagesUntil;

int main (int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi (argv[1]) : 10000;

    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("kxq-push-bench", "", false);
    scratch.getChildFile (".config").createDirectory();
    setenv ("HOME", scratch.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", scratch.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    int result = 1;

    studio::bench::writeSyntheticCache (studio::StoragePaths::support().getChildFile ("plugins.xml"), count);

    studio::WebBrowserComponent::setHeadlessForTesting (true);

    {
        studio::StudioProcessor engine;
        juce::DocumentWindow window ("KXQ Studio", juce::Colours::black, 0, true);
        auto* editor = dynamic_cast<studio::StudioEditor*> (engine.createEditor());
        window.setContentOwned (editor, true);
        window.setVisible (true);

        juce::ChildProcess chromium;
        const auto profile = scratch.getChildFile ("chromium-profile");
        chromium.start (juce::StringArray { "/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                            "--disable-background-networking", "--disable-component-update",
                                            "--disable-sync", "--no-first-run",
                                            "--user-data-dir=" + profile.getFullPathName(),
                                            "--remote-debugging-port=0", editor->pageAddress() },
                        0);

        if (! runMessagesUntil ([&] { return editor->pageReady && ! editor->catalogInFlight && editor->lastCatalog.isArray(); }, 60000))
        {
            std::cerr << "The page did not come up in Chromium.\n";
        }
        else
        {
            juce::Array<double> times, jobs;

            for (int run = 0; run < 7; ++run)
            {
                bool answered = false;
                const auto start = juce::Time::getMillisecondCounterHiRes();
                editor->pushCatalog();
                runMessagesUntil ([&] { return ! editor->catalogInFlight; }, 60000);
                jobs.add (juce::Time::getMillisecondCounterHiRes() - start);

                // Messages keep their order on the socket: the page answers
                // this call only after it has parsed and handed out the list.
                editor->browser->callPageFunction ("catalogHeld", {}, [&] (const auto&) { answered = true; });
                runMessagesUntil ([&] { return answered; }, 60000);
                times.add (juce::Time::getMillisecondCounterHiRes() - start);
            }

            times.sort();
            jobs.sort();
            const auto json = juce::JSON::toString (editor->lastCatalog, true, 15);

            std::cout << "Catalog push of " << count << " plug-ins into the page (headless Chromium):\n"
                      << "  pushCatalog to the page holding it: median " << juce::String (times[times.size() / 2], 1)
                      << " ms, best " << juce::String (times.getFirst(), 1) << " ms, worst "
                      << juce::String (times.getLast(), 1) << " ms (" << times.size() << " runs)\n"
                      << "  of which the catalog job and the event's send: median "
                      << juce::String (jobs[jobs.size() / 2], 1) << " ms\n"
                      << "  JSON size: " << json.getNumBytesAsUTF8() << " bytes\n";
            result = 0;
        }

        chromium.kill();
    }

    scratch.deleteRecursively();
    return result;
}
