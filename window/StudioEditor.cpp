#include "window/StudioEditor.h"

#include "app/WindowFunctions.h"
#include "engine/StudioProcessor.h"
#include "parse/GuardedParse.h"
#include "parse/StoredFiles.h"
#include "library/StoragePaths.h"
#include "library/TextFiles.h"
#include "window/BesideWindow.h"
#include "window/PageActions.h"
#include "window/StudioResources.h"

namespace studio
{
namespace
{
juce::File supportFile (const juce::String& name)
{
    return StoragePaths::support().getChildFile (name);
}

/** general.json's members, or those that can still be read from a damaged file. */
juce::var readGeneralJson()
{
    return guarded::readStored (supportFile ("general.json"), guarded::Shape::object).value;
}

constexpr int defaultWebPort = 49281;
}

//==============================================================================
namespace preferences
{
General readGeneral()
{
    General general;
    const auto json = readGeneralJson();

    if (auto* o = json.getDynamicObject())
    {
        if (o->hasProperty ("hideAfterPluginSelected")) general.hideAfterPluginSelected = (bool) o->getProperty ("hideAfterPluginSelected");
        if (o->hasProperty ("showAllDesktops")) general.showAllDesktops = (bool) o->getProperty ("showAllDesktops");
        if (o->hasProperty ("autoVoiceSearch")) general.autoVoiceSearch = (bool) o->getProperty ("autoVoiceSearch");

        const auto mode = o->getProperty ("windowMode").toString();
        general.windowMode = (mode == "mini" || mode == "wheel") ? mode : juce::String ("full");
    }

    return general;
}

juce::StringArray readRecentPlugins()
{
    juce::StringArray ids;

    // A damaged list still gives the ids that can be read.
    const auto json = guarded::readStored (supportFile ("recent-plugins.json"), guarded::Shape::array).value;

    for (auto& item : *json.getArray())
        if (item.isString() && ! ids.contains (item.toString()) && ids.size() < 64)
            ids.add (item.toString());

    return ids;
}

std::pair<juce::var, bool> readInstallDates()
{
    // A damaged file still gives the dates that can be read; it is kept
    // aside when the catalog job next writes it.
    const auto file = supportFile ("plugin-install-dates.json");
    const auto stored = guarded::readStored (file, guarded::Shape::object);
    return { stored.value, file.existsAsFile() && ! stored.damaged };
}

juce::var readChainEffectHistory()
{
    // A damaged file gives what can still be read; it is kept aside when next written.
    return guarded::readStored (supportFile ("chain-effect-history.json"), guarded::Shape::object).value;
}

int readWebPort()
{
    const auto port = (int) readGeneralJson().getProperty ("webPort", defaultWebPort);
    return port > 0 && port < 65536 ? port : defaultWebPort;
}
}

//==============================================================================
bool StudioEditor::Browser::pageLoadHadNetworkError (const juce::String& errorInfo)
{
    // WebKitGTK reports a navigation we refused, or one that a newer load
    // replaced, as a cancelled or interrupted load: no error page for those.
    if (errorInfo.containsIgnoreCase ("Error code: 9")
        || errorInfo.containsIgnoreCase ("cancelled")
        || errorInfo.containsIgnoreCase ("interrupted"))
        return false;

    return true;
}

namespace
{
/** Ticks without a change before the cursor feed rests (when the X server
    can tell it about the next motion). */
constexpr int cursorFeedRestTicks = 6;
}

StudioEditor::CursorFeed::CursorFeed (Browser& b)
    : juce::ComponentMovementWatcher (&b), browser (b)
{
    motion = std::make_unique<PointerMotion> ([this] { wake(); });

    if (! motion->isAvailable())
        motion.reset();
}

StudioEditor::CursorFeed::~CursorFeed()
{
    stopTimer();
}

void StudioEditor::CursorFeed::setActive (bool shouldBeActive)
{
    hasLast = false;
    resting = false;
    active = shouldBeActive;

    if (! active)
    {
        stopTimer();

        if (motion != nullptr)
            motion->setWatching (false);
    }
    else if (motion == nullptr)
    {
        startTimerHz (60);
    }
    else
    {
        wake();
    }
}

void StudioEditor::CursorFeed::viewMoved()
{
    // At rest the pointer has kept still (the server tells of any motion):
    // the view's new place goes out with the pointer where it was, without
    // asking the server, which is busy drawing the view at its new size.
    // A motion still on its way when the view moved wakes the feed as usual.
    if (active && resting && hasLast && ! isTimerRunning())
    {
        send ({ lastPosition[0], lastPosition[1] });
        return;
    }

    wake();
}

void StudioEditor::CursorFeed::wake()
{
    if (! active || isTimerRunning())
        return;

    resting = false;

    // While ticking, the tick itself follows the pointer: no motion events.
    if (motion != nullptr)
        motion->setWatching (false);

    stillTicks = 0;
    startTimerHz (60);
    tick();
}

void StudioEditor::CursorFeed::timerCallback()
{
    if (tick())
    {
        stillTicks = 0;
        return;
    }

    if (motion == nullptr || ++stillTicks < cursorFeedRestTicks)
        return;

    // At rest: wait for the server's word of the next motion. A motion in
    // between the last tick and the watch starting is caught by one more look.
    stopTimer();
    motion->setWatching (true);
    resting = true;

    if (tick())
        wake();
}

bool StudioEditor::CursorFeed::tick()
{
    if (! browser.isOnScreen())
        return false;

    return send (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());
}

bool StudioEditor::CursorFeed::send (juce::Point<float> mouse)
{
    if (! browser.isOnScreen())
        return false;

    const auto bounds = browser.getScreenBounds().toFloat();

    if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
        return false;

    const float position[2] { mouse.x, mouse.y };
    const float area[4] { bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight() };

    if (hasLast && std::equal (position, position + 2, lastPosition) && std::equal (area, area + 4, lastBounds))
        return false;

    std::copy (position, position + 2, lastPosition);
    std::copy (area, area + 4, lastBounds);
    hasLast = true;

    auto* feed = new juce::DynamicObject();
    feed->setProperty ("u", (position[0] - area[0]) / area[2]);
    feed->setProperty ("v", (position[1] - area[1]) / area[3]);
    browser.emitEventIfBrowserIsVisible ("fennowMouse", juce::var (feed));
    return true;
}

//==============================================================================
StudioEditor::StudioEditor (StudioProcessor& engineIn) : StudioEditor (engineIn, DawServices::make()) {}

StudioEditor::StudioEditor (StudioProcessor& engineIn, DawServices dawServices)
    : juce::AudioProcessorEditor (engineIn),
      engine (engineIn),
      connection (std::move (dawServices)),
      presets (StoragePaths::support().getChildFile ("BrowserPresets")),
      installDates (new juce::DynamicObject()),
      alive (std::make_shared<std::atomic<bool>> (true)),
      pool (1, juce::Thread::Priority::low)
{
    readPreferences();

    previews = std::make_unique<GalleryPreviews> (
        [safe = juce::Component::SafePointer<StudioEditor> (this)] (const juce::String& source, const juce::String& url,
                                                                     const juce::String& thumbnail, int width, int height)
        {
            if (safe == nullptr)
                return;

            auto* o = new juce::DynamicObject();
            o->setProperty ("source", source);
            o->setProperty ("url", url);
            o->setProperty ("thumbnail", thumbnail);
            o->setProperty ("width", width);
            o->setProperty ("height", height);
            safe->emit ("studioPreview", juce::var (o));
        });

    installHooks();

    const auto options = WebBrowserComponent::Options()
                             .withNativeIntegrationEnabled()
                             .withKeepPageLoadedWhenBrowserIsHidden()
                             .withResourceProvider ([this] (const juce::String& path) { return resourceFor (path); })
                             .withFileReads (studioResourceReadsFile)
                             .withEventListener ("studioAction", [this] (const juce::var& payload) { receive (payload); })
                             .withWaitingRule ({ 256,
                                                 [] (const juce::String& event, const juce::var& payload)
                                                 {
                                                     return event == "studioAction" ? pageActionRepeatKey (payload) : juce::String();
                                                 },
                                                 [this] { emit ("studioNotice", "The page asked for too much at once. "
                                                                               "Some of its requests were skipped."); } })
                             .withPreferredPort (preferences::readWebPort());

    if (WebBrowserComponent::areOptionsSupported (options))
    {
        browser = std::make_unique<Browser> (options);

        if (! browser->isBridgeRunning())
            browser.reset();
    }

    if (browser != nullptr)
    {
        cursorFeed = std::make_unique<CursorFeed> (*browser);
        browser->setPageConnectionListener ([this] (bool open) { pageConnectionChanged (open); });
        browser->paintWhileViewHidden = [this] (juce::Graphics& g) { paintPagePlaceholder (g); };
        addAndMakeVisible (*browser);
        browser->goToURL (pageAddress());
    }
    else
    {
        errorLabel.setText ("KXQ Studio could not open its window.", juce::dontSendNotification);
        errorLabel.setColour (juce::Label::textColourId, juce::Colours::white);
        errorLabel.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (errorLabel);
    }

    setResizable (true, true);
    setResizeLimits (850, 560, 2400, 1600);
    setSize (1306, 806);
    startTimerHz (10);
}

StudioEditor::~StudioEditor()
{
    stopTimer();
    cursorFeed.reset();
    *alive = false;
    pool.removeAllJobs (-1);
    previews.reset();
    clearHooks();
    destroyHostedEditor();
    hostedInstance = nullptr;
}

void StudioEditor::readPreferences()
{
    const auto general = preferences::readGeneral();
    hideAfterPluginSelected = general.hideAfterPluginSelected;
    showAllDesktops = general.showAllDesktops;
    autoVoiceSearch = general.autoVoiceSearch;
    windowMode = general.windowMode;

    recentPluginIds = preferences::readRecentPlugins();
    chainEffectHistory = preferences::readChainEffectHistory();
    std::tie (installDates, installDatesKnown) = preferences::readInstallDates();
}

void StudioEditor::installHooks()
{
    engine.browserCommand = [this] (const juce::String& text) { return handleBrowserCommand (text); };
    engine.assistantReply = [this] (const juce::String&, const AssistantReply&) { pushState(); };
    engine.librarySelection = [this] (const juce::var& value) { emit ("studioLibrarySelection", value); };
    engine.chatHistoryChanged = [this] { emit ("studioChatHistory", chatEntries()); };
    engine.browseCategory = [this] (const juce::String& category) { emit ("studioBrowseCategory", category); };
    connection.remember = [this] (const juce::String& name, const juce::String& format, bool instrument)
    {
        rememberPlugin (name, format, instrument);
    };
    connection.status = [this] (const juce::String& sentence) { emit ("studioNotice", sentence); };
    engine.recommendations = [this] (const juce::StringArray& ids)
    {
        juce::Array<juce::var> list;

        for (auto& id : ids)
            list.add (id);

        emit ("studioRecommendations", list);
    };
    engine.hostedEditorTeardown = [this]
    {
        destroyHostedEditor();
        hostedInstance = nullptr;
    };
    engine.faceUpdated = [this] (juce::String id)
    {
        // The picture is looked at on its drive, beside the window.
        runBesideWindow<juce::var> (*this, [id]
        {
            const auto face = FaceGrabber::urlFor (id);
            const auto size = GalleryPreviews::dimensions (face);
            auto* o = new juce::DynamicObject();
            o->setProperty ("id", id);
            o->setProperty ("face", face);
            o->setProperty ("width", size.x);
            o->setProperty ("height", size.y);
            GalleryPreviews::describe (*o, face);
            return juce::var (o);
        },
        [this] (juce::var face, bool)
        {
            emit ("studioFace", face);

            if (previews != nullptr)
                previews->request (face["face"].toString());
        },
        fileAnswerMs, [] {});
    };
}

void StudioEditor::clearHooks()
{
    engine.browserCommand = nullptr;
    engine.assistantReply = nullptr;
    engine.librarySelection = nullptr;
    engine.chatHistoryChanged = nullptr;
    engine.browseCategory = nullptr;
    engine.recommendations = nullptr;
    engine.hostedEditorTeardown = nullptr;
    engine.faceUpdated = nullptr;
}

juce::String StudioEditor::pageAddress() const
{
    return browser == nullptr ? juce::String()
                              : browser->getResourceProviderRoot() + "?build=" + juce::String (studioWebArchiveSize());
}

std::optional<WebBrowserComponent::Resource> StudioEditor::resourceFor (const juce::String& path) const
{
    return studioResource (path);
}

void StudioEditor::emit (const juce::Identifier& eventId, const juce::var& payload)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}

//==============================================================================
void StudioEditor::paint (juce::Graphics& g)
{
    if (windowMode != "wheel")
        g.fillAll (juce::Colours::black);
}

juce::String StudioEditor::placeholderSentence() const
{
    // Before the page first drew, the app is starting; later the view is
    // held only for a mode switch, which says so for the wheel (whose
    // first drawing may take seconds) and passes in a blink otherwise.
    if (browser == nullptr || ! browser->hasPagePainted())
        return juce::String (juce::CharPointer_UTF8 ("KXQ Studio is starting\xe2\x80\xa6"));

    return windowMode == "wheel" ? juce::String (juce::CharPointer_UTF8 ("Opening the Quick Wheel\xe2\x80\xa6")) : juce::String();
}

void StudioEditor::paintPagePlaceholder (juce::Graphics& g)
{
    if (browser == nullptr)
        return;

    drawStandIn (g, browser->getLocalBounds().toFloat(), windowMode == "wheel", placeholderSentence());
}

void StudioEditor::drawStandIn (juce::Graphics& g, juce::Rectangle<float> area, bool wheel, const juce::String& sentence)
{
    // Drawn where the page's view stands while it is off screen: the
    // page's own colours, and a line saying what is coming.
    const juce::Colour background (pageColour), wheelFace (0xff15161a), line (0xff2b2d32), text (0xff9a9ca3);

    if (wheel)
    {
        // Clear around the wheel, as the page leaves it; the wheel's face
        // at the size and place the page gives it (above its footer line).
        const auto scale = juce::jlimit (0.5f, 1.0f, juce::jmin (area.getWidth() - 8.0f, area.getHeight() - 36.0f) / 560.0f);
        const auto face = juce::Rectangle<float> (560.0f * scale, 560.0f * scale).withCentre (area.getCentre().translated (0.0f, -12.0f));
        g.setColour (wheelFace);
        g.fillEllipse (face);
        g.setColour (line);
        g.drawEllipse (face.reduced (0.5f), 1.0f);
    }
    else
    {
        g.fillAll (background);
    }

    g.setColour (text);
    g.setFont (juce::Font (14.0f));
    const auto middle = wheel ? area.translated (0.0f, -12.0f) : area;
    g.drawText (sentence, middle.withSizeKeepingCentre (area.getWidth(), 24.0f), juce::Justification::centred, false);
}

void StudioEditor::holdForMode()
{
    if (browser == nullptr)
        return;

    modeHeld = true;
    browser->holdView();
    browser->repaint();

    // Past the limit the view shows, drawn or not (a page whose frames
    // stopped, a window hidden meanwhile); a later switch has its own.
    juce::Timer::callAfterDelay (modeHoldLimitMs, [safe = juce::Component::SafePointer<StudioEditor> (this), serial = ++modeHoldSerial]
    {
        if (safe != nullptr && safe->browser != nullptr && safe->modeHoldSerial == serial)
        {
            safe->modeHeld = false;
            safe->browser->releaseViewNow();
        }
    });
}

void StudioEditor::releaseModeHold()
{
    if (! std::exchange (modeHeld, false))
        return;

    if (browser != nullptr)
        browser->releaseViewAfterNextFrame();
}

bool StudioEditor::pageShowsMode (const juce::var& probe) const
{
    // The mode's layout, and the page's background (clear around the wheel
    // only), which follows the layout a frame later.
    if (browser == nullptr || probe["mode"].toString() != windowMode || (bool) probe["clear"] != (windowMode == "wheel"))
        return false;

    const auto width = (double) probe["width"], height = (double) probe["height"];

    if (juce::roundToInt (width) != browser->getWidth() || juce::roundToInt (height) != browser->getHeight())
        return false;

    if (windowMode != "wheel")
        return true;

    // The wheel is scaled to the view (it shrinks only to fit, with room
    // for its footer line below).
    const auto expected = 560.0 * juce::jlimit (0.5, 1.0, juce::jmin (width - 8.0, height - 36.0) / 560.0);
    return std::abs ((double) probe["wheel"] - expected) < 1.0;
}

void StudioEditor::probeModeDrawn()
{
    if (! modeHeld || modeProbing || browser == nullptr)
        return;

    // What the page has laid out: the state with the new mode goes to the
    // page before this question, over the same socket, so the answer tells
    // whether the page has taken the mode and the view's new size.
    modeProbing = true;
    browser->callPageFunction ("viewProbe", {}, [safe = juce::Component::SafePointer<StudioEditor> (this)] (const WebBrowserComponent::CallResult& result)
    {
        if (safe == nullptr)
            return;

        safe->modeProbing = false;

        if (! safe->modeHeld)
            return;

        if (result.ok && safe->pageShowsMode (guarded::parseJson (result.value.toString())))
        {
            safe->releaseModeHold();
            return;
        }

        juce::Timer::callAfterDelay (modeProbeIntervalMs, [safe]
        {
            if (safe != nullptr)
                safe->probeModeDrawn();
        });
    });
}

void StudioEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());

    errorLabel.setBounds (getLocalBounds().reduced (24));

    if (faceContent != nullptr)
        placeFace();

    applyInputShape();
}

void StudioEditor::applyInputShape()
{
    auto* window = enclosingWindow();

    if (window == nullptr || window->getPeer() == nullptr)
        return;

    std::optional<std::vector<InputShape>> wanted;

    if (windowMode == "wheel" && pageInputShape.has_value() && browser != nullptr
        && pageInputShape->viewSize == juce::Point<int> (browser->getWidth(), browser->getHeight()))
    {
        std::vector<InputShape> shapes;

        for (auto shape : pageInputShape->shapes)
        {
            shape.area = window->getLocalArea (browser.get(), shape.area);
            shapes.push_back (shape);
        }

        wanted = std::move (shapes);
    }

    // The page named the wheel for the view's size: it has drawn the wheel,
    // and the view held since the switch shows once that frame is out.
    if (modeHeld && wanted.has_value()
        && std::any_of (wanted->begin(), wanted->end(), [] (const InputShape& shape) { return shape.round; }))
        releaseModeHold();

    if (inputShapeApplied && wanted == appliedInputShape)
        return;

    inputShapeApplied = true;
    appliedInputShape = wanted;
    setBrowserInputShape (*window, wanted);
}

void StudioEditor::applyScale (double scale)
{
    scale = juce::jlimit (0.4, 1.0, scale);
    setSize (juce::roundToInt (1536 * scale), juce::roundToInt (948 * scale));
}

bool StudioEditor::saveGeneral (const juce::String& key, const juce::var& value)
{
    // A damaged file is kept aside, and its readable members kept, rather
    // than replaced by a file holding this one member.
    return setStoredMember (supportFile ("general.json"), key, value);
}

//==============================================================================
juce::DocumentWindow* StudioEditor::enclosingWindow() const
{
    return findParentComponentOfClass<juce::DocumentWindow>();
}

void StudioEditor::setBrowserWindowMode (const juce::String& requested)
{
    const juce::String mode = requested == "wheel" ? "wheel" : requested == "mini" ? "mini" : "full";
    const bool small = mode != "full";
    windowMode = mode;

    auto* window = enclosingWindow();

    if (window == nullptr)
        return;

    const auto previous = window->getProperties().getWithDefault ("kxqWindowMode", "full").toString();

    if (small && previous == "full")
        savedFullBounds = window->getBounds();

    window->getProperties().set ("kxqMini", small);
    window->getProperties().set ("kxqWindowMode", mode);

    const bool wheel = mode == "wheel";

    // Each change below that reaches the window lays it out again, and
    // every layout asks the X server a few questions (whether the window is
    // minimised, once per child placed): on a server busy drawing the page
    // each answer takes a while. So the window's resizing (which always lays
    // it out) is set only when it changes, and the new size and place go to
    // the window in one call, before the new size limits (which then hold
    // the window as it is).
    setResizable (! wheel, ! wheel);

    if (window->isResizable() != ! wheel)
        window->setResizable (! wheel, false);

    setOpaque (! wheel);

    if (browser != nullptr)
    {
        browser->setOpaque (! wheel);

        // The view would show the page it leaves, stretched or cropped to
        // the new size (or clear where it has no frame yet), for as long as
        // the page takes to draw the new mode: the first time the page has
        // clear parts WebKit even turns from its own painter to compositing
        // (on a busy machine, seconds). So at every switch the view is held
        // off screen, and what stands in for the new mode drawn in its
        // place, until the page has drawn the new mode for the view's size.
        if (previous != mode)
            holdForMode();

        pageComposited = pageComposited || wheel;
        browser->setPageHasClearParts (wheel);
    }

    // The window itself stays non-opaque in every mode (its native window is
    // made once with an ARGB visual and never rebuilt): only the colour it
    // paints changes, clear around the wheel, dark otherwise.
    window->setColour (juce::ResizableWindow::backgroundColourId,
                       wheel ? juce::Colours::transparentBlack : juce::Colour (0xff0b0b0c));

    // What a resize adds shows the colour of what will stand there (the
    // page, or what stands in for it) rather than nothing, until painted.
    if (previous != mode || ! fillSet)
    {
        fillSet = true;
        if (wheel)
        {
            // The wheel's window takes the wheel's face as its fill: it is
            // on the screen the moment the window has its new size, before
            // the window has painted (the server may be busy drawing).
            // (Drawn once: its line of text comes with the window's paint.)
            const auto scale = window->getPeer() != nullptr ? window->getPeer()->getPlatformScaleFactor() : 1.0;

            if (wheelFill.getWidth() != juce::roundToInt (650 * scale))
            {
                wheelFill = juce::Image (juce::Image::ARGB, juce::roundToInt (650 * scale), juce::roundToInt (650 * scale), true);
                juce::Graphics g (wheelFill);
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                drawStandIn (g, { 0.0f, 0.0f, 650.0f, 650.0f }, true, {});
            }

            setBrowserWindowFill (*window, wheelFill);
        }
        else
        {
            setBrowserWindowFill (*window, juce::Colour (pageColour));
        }
    }
    window->repaint();
    repaint();

    struct Limits { int minW, minH, maxW, maxH, w, h; };
    const Limits limits = mode == "mini"  ? Limits { 360, 230, 640, 680, 430, 390 }
                        : mode == "wheel" ? Limits { 560, 560, 900, 900, 650, 650 }
                                          : Limits { 850, 560, 2400, 1600, 0, 0 };

    const bool changed = previous != mode;
    const auto before = window->getBounds();
    auto target = before;

    if (changed)
    {
        if (small)
        {
            const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (before);
            const auto area = display != nullptr ? display->userArea : juce::Rectangle<int> (0, 0, 1920, 1080);

            auto x = before.getRight() - limits.w;
            auto y = before.getY();
            x = x < area.getX() ? area.getX() : juce::jmin (x, juce::jmax (area.getX(), area.getRight() - limits.w));
            y = y < area.getY() ? area.getY() : juce::jmin (y, juce::jmax (area.getY(), area.getBottom() - limits.h));
            target = { x, y, limits.w, limits.h };
        }
        else if (savedFullBounds.getWidth() >= 1 && savedFullBounds.getHeight() >= 1)
        {
            target = savedFullBounds;
        }
        else
        {
            const auto size = browserFullWindowSize();
            target = before.withSize (size.x, size.y);
        }

        // Placed as positionBrowserWindow places it, in the same call as
        // the new size: the window moves and lays itself out once.
        if (const auto place = browserWindowPlace (*window, { target.getWidth(), target.getHeight() }, mode))
            target.setPosition (*place);

        if (target != before)
            window->setBounds (target);
    }

    setResizeLimits (limits.minW, limits.minH, limits.maxW, limits.maxH);
    window->setResizeLimits (limits.minW, limits.minH, limits.maxW, limits.maxH);

    // A new size laid the window out already; the handles still follow the
    // mode when the size stayed.
    if (window->getBounds().getWidth() == before.getWidth() && window->getBounds().getHeight() == before.getHeight())
        window->resized();

    // The corners follow every layout (the window's resized); the views
    // were made clear when the window was rounded at its start. One word
    // to the window manager for the desktops: each makes it rewrite the
    // window's state, which the framework then reads back.
    setBrowserAllDesktops (*window, showAllDesktops);

    // Around the wheel only what the page draws takes the mouse.
    applyInputShape();

    // The page hears of the new mode now rather than at the next tick, and
    // is asked until it has drawn it.
    if (modeHeld)
    {
        pushState();
        probeModeDrawn();
    }
}

void StudioEditor::restoreBrowserWindowPreferences()
{
    if (auto* window = enclosingWindow())
    {
        setBrowserAllDesktops (*window, showAllDesktops);
        setBrowserWindowMode (windowMode);
    }
}

void StudioEditor::beginOpening()
{
    // The window manager forgets a window's desktops when it is hidden, and
    // a window kept to one desktop comes to the one in front when opened:
    // both are asked for again at every opening.
    if (auto* window = enclosingWindow())
        setBrowserAllDesktops (*window, showAllDesktops);

    if (returnToWheel)
    {
        returnToWheel = false;
        setBrowserWindowMode ("wheel");
    }
}

void StudioEditor::hideBrowser()
{
    if (auto* window = enclosingWindow())
        window->setVisible (false);
}

void StudioEditor::callWhenPagePainted (std::function<void()> painted)
{
    if (browser != nullptr)
        browser->callWhenPagePainted (std::move (painted));
    else
        juce::MessageManager::callAsync (std::move (painted));
}

void StudioEditor::tell (const juce::String& notice)
{
    emit ("studioNotice", notice);
}

void StudioEditor::openSearch()
{
    focusSearch();
}

void StudioEditor::focusSearch()
{
    if (browser == nullptr)
        return;

    if (! pageReady)
    {
        focusWhenReady = true;
        return;
    }

    focusWhenReady = false;
    browser->grabKeyboardFocus();

    if (auto* top = getTopLevelComponent())
        focusBrowserWebView (*top);

    emit ("studioFocusSearch", true);
    browser->callPageFunction ("focusSearch", {});
}

void StudioEditor::browserVisibilityChanged (bool visible)
{
    if (cursorFeed != nullptr)
        cursorFeed->setActive (visible && pageReady);

    if (! visible && engine.voiceSearch)
        engine.cancelListen (false);

    if (visible && pageReady)
        pushState();

    // The window manager may still have been letting the hidden window go
    // when it was asked for every desktop before it was shown: asked again
    // now that it is mapped.
    if (visible && showAllDesktops)
        if (auto* window = enclosingWindow())
            setBrowserAllDesktops (*window, true);

    if (browser != nullptr)
    {
        auto* args = new juce::DynamicObject();
        args->setProperty ("visible", visible);
        browser->callPageFunction ("setVisible", juce::var (args));
    }
}

void StudioEditor::performTrayAction (const juce::String& action)
{
    if (isAssistantAction (action.toRawUTF8()))
        return;

    if (action == "scan")
    {
        engine.scanPlugins();
        return;
    }

    if (action == "debug")
    {
        chooser = std::make_unique<juce::FileChooser> ("Save KXQ Studio debug log",
                                                       juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                                                           .getChildFile ("KXQ Studio debug.txt"),
                                                       "*.txt", true);
        chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safe = juce::Component::SafePointer<StudioEditor> (this)] (const juce::FileChooser& fc)
                              {
                                  if (safe != nullptr && fc.getResult() != juce::File())
                                      safe->writeDebugLog (fc.getResult());
                              });
        return;
    }

    engine.cancelListen (false);
    focusWhenReady = false;

    if (! pageReady)
    {
        pendingTrayAction = action;
        return;
    }

    if (windowMode != "full")
    {
        // The section needs the full window; a mode that could not be
        // saved is told, and the next start opens as general.json says.
        if (! saveGeneral ("windowMode", "full"))
            emit ("studioNotice", "The window mode could not be saved.");

        setBrowserWindowMode ("full");
    }

    emit ("studioTrayAction", action);
}

void StudioEditor::writeDebugLog (const juce::File& file)
{
    // Written beside the window: the chosen file's drive may not answer.
    // Told when it does not answer in time, and again once it is written.
    const auto text = debugLogText();

    runBesideWindow<bool> (*this, [file, text] { return replaceFileText (file, text); },
        [this] (bool saved, bool) { emit ("studioNotice", saved ? "Debug log saved." : "The debug log could not be saved."); },
        fileAnswerMs,
        [this] { emit ("studioNotice", "The drive of that file did not answer. The debug log is saved once it answers."); });
}

juce::String StudioEditor::debugLogText()
{
    const auto daw = connection.state();
    auto flag = [&] (const char* key) { return daw.hasProperty (key) ? daw[key].toString() : juce::String ("0"); };
    const auto entries = engine.catalog.snapshot();

    juce::StringArray lines { "KXQ Studio 1.3.2",
                              juce::Time::getCurrentTime().toISO8601 (true),
                              juce::SystemStats::getOperatingSystemName(),
                              "",
                              "DAW: " + daw["host"].toString(),
                              "Target: " + daw["target"].toString(),
                              "Connected: " + flag ("connected"),
                              "DAW control: " + flag ("accessibility"),
                              "Status: " + daw["error"].toString(),
                              "",
                              "Installed plugins: " + juce::String ((int) entries.size()) };

    for (auto& entry : entries)
        lines.add (entry.name + " | " + entry.format);

    return lines.joinIntoString ("\n");
}

//==============================================================================
void StudioEditor::timerCallback()
{
    engine.pollListen();
    pumpBrowserPreset();

    syncHostedEditor();

    const bool show = editorOpen && hostedEditor != nullptr && isShowing() && ! faceCovered;

    if (faceContent != nullptr)
    {
        faceContent->setVisible (show);

        if (show)
        {
            placeFace();
            faceContent->toFront (false);
        }
    }

    if (localAISetupPending && (bool) model.state()["ready"])
        localAISetupPending = false; // the engine's setAssistant does nothing in this application

    pushState();
    tellPictureFolder();

    // A catalog the scan could not save is told once a scan, as a failed
    // setting is, once the page is there to show it.
    if (pageReady)
        if (const auto unsaved = engine.catalog.takeSaveNotice(); unsaved.isNotEmpty())
            emit ("studioNotice", unsaved);

    if (engine.consumeCatalogDirty())
    {
        catalogPending = true;
        failedScans = juce::var(); // a finished scan may have recorded a crash: read the list again
    }

    if (! catalogInFlight && (! catalogPushedOnce || (catalogPending && ! engine.facesBusy)))
    {
        pushCatalog();
        catalogPushedOnce = true;
    }
}

void StudioEditor::tellPictureFolder()
{
    if (! pageReady)
        return;

    // Told once each time the folder goes (or stops answering), from the
    // look made beside the window; nothing is said while it is there.
    const auto problem = StoragePaths::lastLook().problem();

    if (problem != pictureFolderTold)
    {
        pictureFolderTold = problem;

        if (problem.isNotEmpty())
            emit ("studioNotice", problem);
    }
}
}
