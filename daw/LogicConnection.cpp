#include "daw/LogicConnection.h"

#include "library/StoragePaths.h"
#include "library/TextFiles.h"

#include <mutex>

namespace studio
{
namespace
{
/** How long a reading under way keeps the last one standing. */
constexpr double readingBoundMs = 15000.0;
}

class LogicConnection::Worker final : public juce::Thread
{
public:
    explicit Worker (logic::Services s) : juce::Thread ("Studio Logic connection"), services (std::move (s)) {}

    void run() override
    {
        logic::Session session { services, [this] (int ms, bool wakeable) { return pause (ms, wakeable); } };

        while (! threadShouldExit())
        {
            int watched = 0;
            juce::var taken;

            {
                const std::lock_guard<std::mutex> guard (lock);
                watched = pid;
                taken = request;
                request = juce::var();
            }

            if (watched != 0 && services.permissions != nullptr && services.permissions->accessibilityTrusted())
            {
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    readingSinceMs = services.clock->millisecondCounter();
                }

                auto selection = logic::inspect (session, watched);

                if (taken.isObject())
                {
                    lastRequestId = taken.getProperty ("requestId", {}).toString();
                    logic::loadActions().clear();
                    const auto before = logic::slotDiagnostics (selection.effects);
                    lastResult = logic::load (session, watched, selection, taken);
                    selection = logic::inspect (session, watched);

                    // Logic redraws the strip it just changed: a reading that
                    // found it still moving is taken again a moment later
                    // (a few times), so the load's record holds the slots it left.
                    for (int again = 0; again < 3 && selection.changing && pause (150, false); ++again)
                        selection = logic::inspect (session, watched);

                    writeStatus (taken, before, selection);
                }

                auto published = logic::snapshot (selection, lastRequestId, lastResult);
                const std::lock_guard<std::mutex> guard (lock);

                readingSinceMs = 0;

                if (watched == pid)
                {
                    state = published;
                    publishedMs = services.clock->millisecondCounter();
                }
            }
            else if (taken.isObject())
            {
                // Dropped unhandled: let the snapshot go, so it no longer shows busy.
                const std::lock_guard<std::mutex> guard (lock);

                if ((bool) (state.isObject() ? state.getProperty ("busy", false) : juce::var (false)))
                {
                    state = juce::var();
                    publishedMs = 0;
                }
            }

            const bool ownFront = watched != 0 && services.workspace != nullptr
                               && services.workspace->frontmost().bundleIdentifier.startsWith ("com.sablewick.kxqstudio");
            wait (ownFront ? 650 : 1500);
        }
    }

    /** The waits of a request: the test's, or this thread's; false once the thread must stop. */
    bool pause (int ms, bool wakeable)
    {
        if (threadShouldExit())
            return false;

        if (services.pause != nullptr)
            return services.pause (ms, wakeable) && ! threadShouldExit();

        if (wakeable)
        {
            wait (ms);
        }
        else
        {
            // a plain sleep, in short steps so a stop request is seen at once
            for (auto end = juce::Time::getMillisecondCounterHiRes() + ms;
                 ! threadShouldExit() && juce::Time::getMillisecondCounterHiRes() < end;)
                juce::Thread::sleep (juce::jmin (10, juce::jmax (1, (int) (end - juce::Time::getMillisecondCounterHiRes()))));
        }

        return ! threadShouldExit();
    }

    void writeStatus (const juce::var& taken, const juce::var& before, const logic::Selection& after)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("requestId", lastRequestId);
        o->setProperty ("plugin", taken.getProperty ("name", {}));
        o->setProperty ("result", lastResult);
        o->setProperty ("actions", logic::loadActions().joinIntoString ("\n"));
        o->setProperty ("beforeSlots", before);
        o->setProperty ("afterSlots", logic::slotDiagnostics (after.effects));
        o->setProperty ("target", after.target);
        o->setProperty ("time", services.clock->now().toISO8601 (true));
        replaceFileJson (StoragePaths::support().getChildFile ("logic-load-status.json"), juce::var (o));
    }

    logic::Services services;

    std::mutex lock;
    int pid = 0;
    juce::var state, request;
    double publishedMs = 0;
    double readingSinceMs = 0; ///< when the reading under way began; 0 while none is

    juce::String lastRequestId, lastResult;
};

LogicConnection::LogicConnection (logic::Services services)
    : worker (std::make_unique<Worker> (std::move (services)))
{
    worker->startThread();
}

LogicConnection::~LogicConnection()
{
    worker->signalThreadShouldExit();
    worker->notify();
    worker->stopThread (5000);
}

juce::var LogicConnection::state (int pid)
{
    const std::lock_guard<std::mutex> guard (worker->lock);

    if (pid != worker->pid)
    {
        worker->pid = pid;
        worker->state = juce::var();
        worker->notify();
    }

    const bool busy = worker->state.isObject() && (bool) worker->state.getProperty ("busy", false);
    const auto now = worker->services.clock->millisecondCounter();

    if (! busy && now - worker->publishedMs > 4000.0)
    {
        // A busy machine's reading may take longer than that: while the
        // worker still reads Logic, the last reading stands (a load is
        // checked against a fresh one), and past a bound it is said that
        // Logic could not be read, never that no track is selected.
        if (worker->readingSinceMs > 0 && worker->state.isObject())
        {
            if (now - worker->readingSinceMs <= readingBoundMs)
                return worker->state;

            logic::Selection unread;
            unread.unread = true;
            return logic::snapshot (unread, {}, {});
        }

        return logic::snapshot ({}, {}, {});
    }

    return worker->state;
}

bool LogicConnection::submit (const juce::var& request, int pid)
{
    const std::lock_guard<std::mutex> guard (worker->lock);
    auto& current = worker->state;

    if (pid != worker->pid || ! current.isObject() || ! (bool) current.getProperty ("canLoad", false))
        return false;

    worker->request = request;
    auto copy = current.clone();
    copy.getDynamicObject()->setProperty ("busy", true);
    copy.getDynamicObject()->setProperty ("canLoad", false);
    current = copy;
    worker->notify();
    return true;
}
}
