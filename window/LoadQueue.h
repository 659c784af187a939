#pragma once

#include "library/BrowserPresets.h"
#include "library/CatalogEntry.h"
#include "platform/Clock.h"

#include <memory>
#include <vector>

namespace studio
{
/** The steps of a keyboard-shortcut batch, or why it cannot be loaded. */
struct ShortcutBatchPlan
{
    juce::Array<juce::var> steps;   ///< queue steps {"name", "format", "instrument", "targetInsert"}
    juce::String error;             ///< one sentence; empty when the plan is usable (and then steps is empty)
};

/** Checks a batch of up to ten catalog ids against the catalog and the DAW
    state object, and turns it into queue steps. A single id is checked only
    for being installed. The first failed check gives the error. */
ShortcutBatchPlan planShortcutBatch (const juce::StringArray& ids,
                                     const std::vector<CatalogEntry>& catalog,
                                     const juce::var& dawState);

/** The plug-in load queue of the studio window: a single catalog load, a
    queue of up to ten plug-ins, a saved chain recipe or the chosen cards of
    a chain preview, sent one load request at a time to the DAW and advanced
    as the DAW's adapter confirms each.

    A queue step is a var object {"name", "format", "instrument",
    "targetInsert", "beforeNames"}. pumpBrowserPreset() runs on every tick
    of the window's timer; a queue that makes no progress for 35 s after its
    last send ends with a notice. Message thread only.
*/
class LoadQueue
{
public:
    /** What the queue needs of the studio window. */
    class Host
    {
    public:
        virtual ~Host() = default;

        /** The DAW state object (DawConnection::state). */
        virtual juce::var dawState() = 0;
        /** Sends one load request (DawConnection::load); returns its answer sentence. */
        virtual juce::String dawLoad (const juce::String& name, const juce::String& format, bool instrument,
                                      const juce::File& presetFile, int targetInsert, bool requireEmpty,
                                      bool nextEmpty, const juce::StringArray& beforeNames) = 0;
        /** The request id of the load request just sent; empty when there is none. */
        virtual juce::String dawRequestId() = 0;
        /** Whether a load sent to the DAW still awaits its confirmation (the
            DAW's steps then need it in front). */
        virtual bool dawLoadPending() = 0;
        /** The engine's catalog snapshot. */
        virtual std::vector<CatalogEntry> catalog() = 0;
        /** The chain recipe store. */
        virtual BrowserPresets& presets() = 0;
        /** The chain preview object shown to the user, void when none. */
        virtual juce::var chainPreview() = 0;
        /** The user's "hide after a plug-in was selected" preference. */
        virtual bool hideAfterPluginSelected() = 0;
        /** Sends a notice sentence to the page. */
        virtual void notice (const juce::String& text) = 0;
        /** Hides the window. */
        virtual void hideBrowser() = 0;
        /** Shows the window and brings it to the front. */
        virtual void showBrowser() = 0;
        /** Reports a finished chat-started queue to the chat (the engine's replyToBrowser). */
        virtual void replyToBrowser (const juce::String& text) = 0;
    };

    /** Uses the host's services; time comes from the clock. */
    LoadQueue (Host& host, std::shared_ptr<platform::Clock> clock);

    /** The no-progress limit of a queue, from its start or its last send. */
    static constexpr double stallLimitMs = 35000.0;

    /** Loads one catalog plug-in at once (no queue); the answer goes to the page. */
    void loadBrowserPlugin (const juce::String& id, bool keepOpen);

    /** Loads up to ten catalog plug-ins in order (one: as loadBrowserPlugin). */
    void loadBrowserPlugins (const juce::StringArray& ids);

    /** Arms the queue with steps and sends the first; returns the first notice.
        chain: the first step needs an empty target; nextEmpty: the first step
        goes to the next empty insert and the rest follow it. */
    juce::String startVoiceQueue (const juce::Array<juce::var>& steps, bool chain, bool nextEmpty, bool keepOpen);

    /** One step of the queue: checks the DAW, waits for the confirmation,
        sends the next step or finishes. Nothing while no queue runs, but
        for a window waiting to come forward once the DAW's load ended. */
    void pumpBrowserPreset();

    /** Loads a saved chain recipe (an FL plug-in preset recipe only in FL Studio). */
    void startBrowserPreset (const juce::String& recipeId);

    /** Loads the cards of the chain preview that the page's payload picks. */
    void loadChainSelection (const juce::var& payload);

    /** The catalog snapshot plus, in FL Studio, FL's own effects whose
        plug-in database preset exists. */
    std::vector<CatalogEntry> browserCommandCatalog();

    /** FL Studio's own effects offered for chains, with their roles. */
    static std::vector<CatalogEntry> flNativeEffects();

    //==============================================================================
    juce::Array<juce::var> queueSteps;   ///< remaining steps; the first is in progress
    juce::String pendingRequestId;       ///< sent and not yet confirmed; empty = next step not sent
    juce::String queueTarget;
    juce::String queueHost;
    juce::String queueTargetId;
    int queueInsert = -1;
    juce::String queueLabel;
    juce::File queuePresetFile;
    double queueProgressMs = 0;
    bool voiceQueue = false;
    bool requireEmpty = false;
    bool nextEmpty = false;
    bool keepOpen = false;
    bool shortcutQueue = false;
    bool queueStarting = false;
    juce::String startMessage;
    bool reshowAfterLoad = false;
    bool showWhenDawDone = false;        ///< the window comes forward once no load needs the DAW in front

private:
    void send (double now);
    void finish (const juce::String& message);
    /** Shows the window and brings it forward, once no DAW load is pending. */
    void showBrowserAfterDaw();
    void hideBrowser();

    Host& host;
    std::shared_ptr<platform::Clock> clock;
};
}
