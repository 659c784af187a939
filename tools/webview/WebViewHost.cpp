// KXQStudioWebView: shows the studio window's page in a WebKitGTK view,
// inside a window of the studio window (XEmbed plug), and takes its orders
// from the studio window over one socket.
//
//   KXQStudioWebView --control-fd N --parent XID --data-dir DIR --cache-dir DIR [--scale S]
//
// S is the studio window's scale (native pixels per window pixel, 1 when
// not given): the page is drawn at that scale, one page pixel to one
// window pixel, whatever scale GTK and WebKit would pick on their own.
//
// Lines on the control socket, from the studio window:
//   root URL          the only address prefix the view may load
//   bridge URL        answer the page's own address, kxq-studio://studio/...,
//                     from this loopback address (http://127.0.0.1:PORT/)
//   carry             carry the local storage kept under the bridge's earlier
//                     loopback origins (http://127.0.0.1:PORT/, any port)
//                     over to the page's own, each origin once
//   navigate URL      load this address (under the root)
//   background R G B A  the view's own background (0-255 each; A 0: clear)
//   errorpage TEXT    show this text in place of a page that failed to load
//   focus             give the keyboard to the page
//   frame             tell "framed" once the page has drawn four more frames
//                     and the view has drawn after them (at most 0.5 s later)
//   quit              end
// and to it:
//   plug XID          the view's window, made inside the parent window
//   loaderror TEXT    a load failed (the studio window may answer errorpage)
//   painted           the page drew the frame it wants shown first (once a load)
//   framed            the frames asked for with "frame" are drawn (or none will be)
//
// The page's own traffic goes over the loopback bridge, never this socket.
// Its address keeps one origin, kxq-studio://studio, whichever port the
// bridge got, so what it keeps in local storage stays with it.
// Everything here waits in the GLib main loop: no polling, and no timer but
// the ones that limit carrying the storage over (once per earlier origin) and
// waiting for a frame asked for to be drawn. The
// host ends when the socket closes or the program that started it ends.

#include "parse/FolderListing.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <utility>
#include <vector>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** How often WebKit's processes look at their memory use (WebKit: 30 s). */
constexpr double memoryPollSeconds = 300.0;

/** The page's own scheme and origin: the same for every run and port. */
constexpr const char* pageScheme = "kxq-studio";
constexpr const char* pageOrigin = "kxq-studio://studio";

/** Beside WebKit's data: the earlier origins whose storage was carried over. */
constexpr const char* carriedMarker = "local-storage-carried";
constexpr long maxMarkerBytes = 64 * 1024;

/** Files of WebKit's storage folder looked at, and earlier origins carried, at most per start. */
constexpr int maxStorageFiles = 4096;

/** The time the storage folder has to answer its listing. */
constexpr int storageAnswerMs = 2000;
constexpr size_t maxCarriedPerStart = 64;

/** How long one step of carrying the storage over may hold the page back. */
constexpr unsigned carryLimitSeconds = 15;

struct Host
{
    int control = -1;
    std::string inbox;
    std::string root;
    GtkWidget* plug = nullptr;
    bool clearPossible = false;
    WebKitWebView* view = nullptr;

    // The page's own address is answered from the bridge, over this session.
    std::string bridge;
    SoupSession* session = nullptr;

    // Carrying the earlier origins' storage over: the step under way (0:
    // none; 1: reading the earlier origins; 2: writing the page's own), the
    // origins to read and the next one, those carried at earlier starts,
    // what was read (JSON pairs of key and value), and the address to load
    // once done.
    int carryStep = 0;
    std::vector<std::string> carryFrom, carryDone;
    size_t carryNext = 0;
    std::string carried, afterCarry, dataDir;
    guint carryTimer = 0;
    bool paintedTold = false;

    // A frame asked for with "frame": the page has drawn it and the view's
    // next drawing is awaited (up to frameShownLimitMs) to tell it.
    bool frameDrawnByPage = false;
    guint frameTimer = 0;
};

Host host;

void send (const std::string& line)
{
    std::string text = line;

    for (auto& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';

    text += '\n';
    const char* data = text.data();
    size_t left = text.size();

    while (left > 0)
    {
        const auto n = ::send (host.control, data, left, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return;

        data += n;
        left -= (size_t) n;
    }
}

bool underRoot (const char* uri)
{
    return uri != nullptr && ! host.root.empty() && std::strncmp (uri, host.root.c_str(), host.root.size()) == 0;
}

//==============================================================================
// The page's own scheme: every request is answered from the bridge.

struct SchemeRequest
{
    WebKitURISchemeRequest* request;
    SoupMessage* message;
};

void finishWithError (WebKitURISchemeRequest* request, const char* text)
{
    GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error (request, error);
    g_error_free (error);
}

void bridgeAnswered (GObject* source, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<SchemeRequest*> (data);
    GError* error = nullptr;
    GInputStream* body = soup_session_send_finish (SOUP_SESSION (source), result, &error);

    if (body == nullptr)
    {
        webkit_uri_scheme_request_finish_error (pending->request, error);
        g_error_free (error);
    }
    else
    {
        auto* headers = pending->message->response_headers;
        auto* response = webkit_uri_scheme_response_new (body, soup_message_headers_get_content_length (headers));
        webkit_uri_scheme_response_set_status (response, pending->message->status_code, pending->message->reason_phrase);

        if (const char* type = soup_message_headers_get_content_type (headers, nullptr))
            webkit_uri_scheme_response_set_content_type (response, type);

        // The bridge's own headers (its Content-Security-Policy among them)
        // hold for the page at its own address too.
        auto* copy = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_foreach (headers, [] (const char* name, const char* value, gpointer to)
        {
            soup_message_headers_append (static_cast<SoupMessageHeaders*> (to), name, value);
        }, copy);
        webkit_uri_scheme_response_set_http_headers (response, copy);

        webkit_uri_scheme_request_finish_with_response (pending->request, response);
        g_object_unref (response);
        g_object_unref (body);
    }

    g_object_unref (pending->message);
    g_object_unref (pending->request);
    delete pending;
}

/** kxq-studio://studio/PATH?QUERY is asked of the bridge as PATH?QUERY, and
    only of the bridge: the page cannot reach any other address this way. */
void schemeRequested (WebKitURISchemeRequest* request, gpointer)
{
    const char* uri = webkit_uri_scheme_request_get_uri (request);
    const char* method = webkit_uri_scheme_request_get_http_method (request);
    const std::string prefix = std::string (pageOrigin) + "/";

    if (host.bridge.empty() || uri == nullptr || std::strncmp (uri, prefix.c_str(), prefix.size()) != 0
        || (method != nullptr && std::strcmp (method, "GET") != 0))
    {
        finishWithError (request, "Not found");
        return;
    }

    SoupURI* asked = soup_uri_new (uri);
    SoupURI* target = soup_uri_new (host.bridge.c_str());

    if (asked == nullptr || target == nullptr)
    {
        if (asked != nullptr) soup_uri_free (asked);
        if (target != nullptr) soup_uri_free (target);
        finishWithError (request, "Not found");
        return;
    }

    soup_uri_set_path (target, soup_uri_get_path (asked));
    soup_uri_set_query (target, soup_uri_get_query (asked));
    SoupMessage* message = soup_message_new_from_uri ("GET", target);
    soup_uri_free (asked);
    soup_uri_free (target);

    if (message == nullptr)
    {
        finishWithError (request, "Not found");
        return;
    }

    auto* pending = new SchemeRequest { WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request)), message };
    soup_session_send_async (host.session, message, nullptr, bridgeAnswered, pending);
}

//==============================================================================
// Carrying the storage the page kept under earlier origins (the bridge's
// loopback address of old, port and all: the usual port, or the next free
// one when it was taken) over to its own origin. Each earlier origin is
// carried once; the marker lists those done.

/** An earlier origin whose storage WebKit keeps in the data folder. */
struct EarlierOrigin
{
    std::string address;   // "http://127.0.0.1:PORT/"
    long long writtenNs;   // when its storage was last written
};

/** The port of a loopback origin's storage file, as WebKit names it in
    "localstorage/" ("http_127.0.0.1_PORT.localstorage"); 0 for any other file. */
long storagePort (const char* name)
{
    static const char* const prefix = "http_127.0.0.1_";
    static const char* const suffix = ".localstorage";
    const std::string text (name);
    const auto prefixLength = std::strlen (prefix), suffixLength = std::strlen (suffix);

    if (text.size() <= prefixLength + suffixLength || text.compare (0, prefixLength, prefix) != 0
        || text.compare (text.size() - suffixLength, suffixLength, suffix) != 0)
        return 0;

    const auto digits = text.substr (prefixLength, text.size() - prefixLength - suffixLength);

    if (digits.size() > 5 || digits[0] == '0' || ! std::all_of (digits.begin(), digits.end(), [] (char c) { return c >= '0' && c <= '9'; }))
        return 0;

    const auto port = std::stol (digits);
    return port <= 65535 ? port : 0;
}

/** The latest write to a storage file: the database or its write-ahead log. */
long long writtenNs (const std::string& path)
{
    long long latest = -1;

    for (const auto& file : { path, path + "-wal" })
    {
        struct stat info {};

        if (::stat (file.c_str(), &info) == 0 && S_ISREG (info.st_mode))
            latest = std::max (latest, (long long) info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec);
    }

    return latest;
}

/** The earlier origins the marker lists as carried: one address a line
    (an empty marker, left by a version that carried only the usual port,
    lists none, so the rest is carried now). */
std::vector<std::string> carriedOrigins()
{
    std::vector<std::string> lines;
    const auto path = host.dataDir + "/" + carriedMarker;
    struct stat info {};

    // Ours, and short: anything else in its place counts as empty.
    if (::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxMarkerBytes)
        return lines;

    gchar* text = nullptr;
    gsize length = 0;

    if (! g_file_get_contents (path.c_str(), &text, &length, nullptr))
        return lines;

    std::string all (text, std::min<gsize> (length, maxMarkerBytes));
    g_free (text);

    for (size_t from = 0; from < all.size();)
    {
        auto end = all.find ('\n', from);

        if (end == std::string::npos)
            end = all.size();

        if (end > from)
            lines.push_back (all.substr (from, end - from));

        from = end + 1;
    }

    return lines;
}

/** The earlier origins with storage in the data folder not carried yet,
    the most recently written first. */
std::vector<EarlierOrigin> originsToCarry (const std::vector<std::string>& done)
{
    std::vector<EarlierOrigin> origins;
    const auto folder = host.dataDir + "/localstorage";

    // Listed as every folder of ours is, with a time bound: the data folder
    // may be on a drive that does not answer, and the page waits for this.
    std::vector<studio::guarded::ListedName> names;
    const auto listed = studio::guarded::listFolderNames (folder, names, storageAnswerMs);

    if (listed != studio::guarded::FolderRead::listed && listed != studio::guarded::FolderRead::tooMany)
        return origins;

    std::sort (names.begin(), names.end(), [] (const auto& a, const auto& b) { return a.path < b.path; });
    int looked = 0;

    for (const auto& entry : names)
    {
        if (++looked > maxStorageFiles)
            break;

        const auto name = entry.path.substr (folder.size() + 1);
        const auto port = storagePort (name.c_str());

        if (port == 0)
            continue;

        const auto address = "http://127.0.0.1:" + std::to_string (port) + "/";
        const auto written = writtenNs (entry.path);

        if (written >= 0 && std::find (done.begin(), done.end(), address) == done.end())
            origins.push_back ({ address, written });
    }

    std::sort (origins.begin(), origins.end(), [] (const EarlierOrigin& a, const EarlierOrigin& b)
    {
        return a.writtenNs != b.writtenNs ? a.writtenNs > b.writtenNs : a.address < b.address;
    });

    // The rest, if ever there were more, follows at the next start.
    if (origins.size() > maxCarriedPerStart)
        origins.resize (maxCarriedPerStart);

    return origins;
}

bool carryLoad (const char* uri)
{
    if (host.carryStep == 0 || uri == nullptr)
        return false;

    return (host.carryStep == 1 && host.carryNext > 0 && host.carryFrom[host.carryNext - 1] == uri)
        || (host.carryStep == 2 && std::string (pageOrigin) + "/" == uri);
}

void finishCarry (bool done)
{
    if (host.carryStep == 0)
        return;

    host.carryStep = 0;
    host.carried.clear();

    if (host.carryTimer != 0)
    {
        g_source_remove (host.carryTimer);
        host.carryTimer = 0;
    }

    // Those origins are done: whatever the page keeps from now on is its own.
    if (done)
    {
        std::string text;

        for (const auto& origin : host.carryDone)
            text += origin + "\n";

        for (const auto& origin : host.carryFrom)
            text += origin + "\n";

        g_file_set_contents ((host.dataDir + "/" + carriedMarker).c_str(), text.c_str(), (gssize) text.size(), nullptr);
    }

    host.carryFrom.clear();
    host.carryDone.clear();

    if (! host.afterCarry.empty())
    {
        const auto address = host.afterCarry;
        host.afterCarry.clear();
        webkit_web_view_load_uri (host.view, address.c_str());
    }
}

const char* const blankPage = "<!DOCTYPE html><html><head><title></title></head><body></body></html>";

/** Opens the next earlier origin (a blank page of it, asking nothing of
    it), or the page's own once all were read. Each step has its own time:
    a carry that stalls must not keep the page away, one that goes on (a
    busy machine, several origins) is let finish. */
void carryNextOrigin()
{
    if (host.carryTimer != 0)
        g_source_remove (host.carryTimer);

    host.carryTimer = g_timeout_add_seconds (carryLimitSeconds, [] (gpointer) -> gboolean
    {
        host.carryTimer = 0;
        finishCarry (false);
        return G_SOURCE_REMOVE;
    }, nullptr);

    if (host.carryNext < host.carryFrom.size())
    {
        webkit_web_view_load_html (host.view, blankPage, host.carryFrom[host.carryNext++].c_str());
        return;
    }

    // The page's own origin, without loading the page.
    host.carryStep = 2;
    webkit_web_view_load_html (host.view, blankPage, (std::string (pageOrigin) + "/").c_str());
}

/** Ends a call into the page whose answer is not needed: true when the
    page answered, false when the call failed. */
bool endPageCall (GObject* view, GAsyncResult* result)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish (WEBKIT_WEB_VIEW (view), result, &error);

    if (value == nullptr)
    {
        g_error_free (error);
        return false;
    }

    g_object_unref (value);
    return true;
}

void carryRead (GObject* view, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish (WEBKIT_WEB_VIEW (view), result, &error);

    if (value == nullptr || ! jsc_value_is_string (value))
    {
        if (error != nullptr)
            g_error_free (error);

        if (value != nullptr)
            g_object_unref (value);

        finishCarry (false);
        return;
    }

    char* text = jsc_value_to_string (value);
    host.carried = text != nullptr ? text : "[]";
    g_free (text);
    g_object_unref (value);
    carryNextOrigin();
}

void carryWritten (GObject* view, GAsyncResult* result, gpointer)
{
    finishCarry (endPageCall (view, result));
}

void carryLoaded (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED || host.carryStep == 0)
        return;

    GVariantDict arguments;
    g_variant_dict_init (&arguments, nullptr);
    g_variant_dict_insert (&arguments, "text", "s", host.carried.c_str());

    if (host.carryStep == 1)
    {
        // What a more recently written origin held for a key stays.
        static const char* const read = "var pairs = JSON.parse (text), seen = new Set (pairs.map (function (p) { return p[0]; }));"
                                        " for (var i = 0; i < localStorage.length; ++i) { var k = localStorage.key (i);"
                                        " if (! seen.has (k)) { seen.add (k); pairs.push ([k, localStorage.getItem (k)]); } }"
                                        " return JSON.stringify (pairs);";
        webkit_web_view_call_async_javascript_function (view, read, -1, g_variant_dict_end (&arguments), nullptr, nullptr, nullptr,
                                                        carryRead, nullptr);
        return;
    }

    // What the page already keeps under its own origin stays as it is.
    static const char* const write = "var pairs = JSON.parse (text);"
                                     " for (var i = 0; i < pairs.length; ++i)"
                                     " if (localStorage.getItem (pairs[i][0]) === null) localStorage.setItem (pairs[i][0], pairs[i][1]);"
                                     " return true;";
    webkit_web_view_call_async_javascript_function (view, write, -1, g_variant_dict_end (&arguments), nullptr, nullptr, nullptr,
                                                    carryWritten, nullptr);
}

void startCarry()
{
    if (host.carryStep != 0 || host.dataDir.empty())
        return;

    auto done = carriedOrigins();
    const auto origins = originsToCarry (done);

    if (origins.empty())
        return;

    host.carryDone = std::move (done);
    host.carryFrom.clear();

    for (const auto& origin : origins)
        host.carryFrom.push_back (origin.address);

    host.carryNext = 0;
    host.carried = "[]";
    host.carryStep = 1;
    carryNextOrigin();
}

//==============================================================================
/** Only addresses under the bridge's root load; the page opens no windows. */
gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    auto* navigation = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    auto* request = webkit_navigation_action_get_request (navigation);
    const char* uri = webkit_uri_request_get_uri (request);

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (underRoot (uri) || carryLoad (uri)))
        webkit_policy_decision_use (decision);
    else
        webkit_policy_decision_ignore (decision);

    return TRUE;
}

GtkWidget* createWebView (WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

gboolean loadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    if (host.carryStep != 0)
    {
        finishCarry (false);
        return TRUE;
    }

    // A navigation that was cancelled or replaced is no failure to show.
    if (error != nullptr
        && (g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
            || g_error_matches (error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)))
        return TRUE;

    std::string text = error != nullptr ? error->message : "unknown error";

    if (error != nullptr)
        text += " (Error code: " + std::to_string (error->code) + ")";

    send ("loaderror " + text);
    return TRUE;
}

/** Clears the plug before the view draws over it: where the page is clear,
    nothing of an earlier frame may stay behind. */
gboolean clearPlug (GtkWidget*, cairo_t* cr, gpointer)
{
    cairo_save (cr);
    cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba (cr, 0, 0, 0, 0);
    cairo_paint (cr);
    cairo_restore (cr);
    return FALSE;
}

/** The page tells, through its "kxqPainted" message, that it drew the
    frame it wants to be seen with (its first catalog); told on once a load,
    so the studio window can show itself with the page already on it. */
void pagePainted (WebKitUserContentManager*, WebKitJavascriptResult*, gpointer)
{
    if (host.paintedTold)
        return;

    host.paintedTold = true;
    send ("painted");
}

/** How long a frame the page drew may take to reach the view's window
    before it is told drawn anyway (a page whose look did not change makes
    the view draw nothing). */
constexpr guint frameShownLimitMs = 500;

void tellFrameShown()
{
    if (! std::exchange (host.frameDrawnByPage, false))
        return;

    if (host.frameTimer != 0)
        g_source_remove (std::exchange (host.frameTimer, 0u));

    // What the view drew reaches the X server before the window shows it.
    gdk_display_flush (gdk_display_get_default());
    send ("framed");
}

/** The view drew: with compositing, what the page process last sent, which
    may reach the view some frames after the page drew it. A frame asked
    for is told once the view has drawn after the page drew that frame, at
    the end of the drawing (after its pixels went out). */
gboolean viewDrawn (GtkWidget*, cairo_t*, gpointer)
{
    if (host.frameDrawnByPage)
        g_idle_add ([] (gpointer) -> gboolean { tellFrameShown(); return G_SOURCE_REMOVE; }, nullptr);

    return FALSE;
}

void frameAnswered (GObject* view, GAsyncResult* result, gpointer)
{
    endPageCall (view, result);

    // Told either way, at the latest at the limit: a page that cannot draw
    // now will not draw later.
    host.frameDrawnByPage = true;

    if (host.frameTimer != 0)
        g_source_remove (host.frameTimer);

    host.frameTimer = g_timeout_add (frameShownLimitMs, [] (gpointer) -> gboolean
    {
        host.frameTimer = 0;
        tellFrameShown();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

/** Waits, in a script world of this host's (the page's own scripts and
    globals are untouched), for the start of the fourth frame from now: by
    then the next one, with whatever the page laid out before this call,
    has been drawn, and with compositing it has also gone through WebKit's
    compositor (which hands a frame to the view a frame or two after the
    page drew it), so the view's next drawing shows it rather than what
    came before. */
void askForFrame()
{
    static const char* const wait = "return new Promise (function (done) {"
                                    " var left = 4;"
                                    " var next = function () { if (--left <= 0) done (true); else requestAnimationFrame (next); };"
                                    " requestAnimationFrame (next); });";
    webkit_web_view_call_async_javascript_function (host.view, wait, -1, nullptr, "kxq-host", nullptr, nullptr, frameAnswered, nullptr);
}

void loadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_STARTED)
        host.paintedTold = false;
}

void webProcessEnded (WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer)
{
    // The page's process crashed or ran out of memory: load it again.
    webkit_web_view_reload (view);
}

//==============================================================================
// Keys the page must hear of before it sees them. A key typed from another
// group or level of the keyboard layout than the one in force (a group
// switched while a key is held, AltGr), whatever was held before the view
// had the keyboard, is told to the page before the page sees it
// (kxqPage.hostKey ("foreign", ...)): no shortcut of the page names it. A
// Control+Shift chord the page claims for a shortcut (its message kxqKeys
// lists them, "code modifiers" a line) goes to the page (kxqPage.hostKey
// ("chord", ...)) in place of the input method, which would start its own
// entry (GTK's Unicode entry on Control+Shift+U).

struct PageKeys
{
    // The Control+Shift chords the page claims for its shortcuts ("KeyU
    // 4608"), and the key of a chord handed over that is still down.
    std::vector<std::string> claimedChords;
    guint16 chordKeyDown = 0;
};

PageKeys pageKeys;

/** The web's name of the key at an X key code (evdev + 8), for the keys a
    shortcut can use; null for the others. */
const char* keyCodeName (guint16 keycode)
{
    static const char* const digits[] = { "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9", "Digit0", "Minus", "Equal" };
    static const char* const top[] = { "KeyQ", "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO", "KeyP", "BracketLeft", "BracketRight" };
    static const char* const middle[] = { "KeyA", "KeyS", "KeyD", "KeyF", "KeyG", "KeyH", "KeyJ", "KeyK", "KeyL", "Semicolon", "Quote", "Backquote" };
    static const char* const bottom[] = { "KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM", "Comma", "Period", "Slash" };
    static const char* const functions[] = { "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10" };

    if (keycode >= 10 && keycode <= 21) return digits[keycode - 10];
    if (keycode >= 24 && keycode <= 35) return top[keycode - 24];
    if (keycode >= 38 && keycode <= 49) return middle[keycode - 38];
    if (keycode == 51) return "Backslash";
    if (keycode >= 52 && keycode <= 61) return bottom[keycode - 52];
    if (keycode == 65) return "Space";
    if (keycode >= 67 && keycode <= 76) return functions[keycode - 67];
    if (keycode == 95) return "F11";
    if (keycode == 96) return "F12";
    return nullptr;
}

/** The page's modifier bits of a key event: Command 256, Shift 512, Option 2048, Control 4096. */
int pageModifiers (guint state)
{
    return ((state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0 ? 256 : 0) | ((state & GDK_SHIFT_MASK) != 0 ? 512 : 0)
         | ((state & GDK_MOD1_MASK) != 0 ? 2048 : 0) | ((state & GDK_CONTROL_MASK) != 0 ? 4096 : 0);
}

/** Whether a key press types from another group of the layout than the
    one locked in (a group switched while a key is held, or latched), or
    from a level above Shift's (AltGr and its kin). */
bool typedElsewhere (const GdkEventKey* event)
{
    auto* keymap = gdk_keymap_get_for_display (gdk_window_get_display (event->window));
    guint keyval = 0;
    gint group = 0, level = 0;
    GdkModifierType consumed {};

    if (! gdk_keymap_translate_keyboard_state (keymap, event->hardware_keycode, (GdkModifierType) event->state, event->group,
                                               &keyval, &group, &level, &consumed))
        return false;

    if (level >= 2)
        return true;

    // One group only (a single layout): nothing to ask the X server.
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    bool groups = false;

    if (gdk_keymap_get_entries_for_keycode (keymap, event->hardware_keycode, &keys, nullptr, &count))
    {
        for (gint i = 0; i < count; ++i)
            groups = groups || keys[i].group > 0;

        g_free (keys);
    }

    if (! groups)
        return false;

    auto* display = gdk_window_get_display (event->window);

    if (! GDK_IS_X11_DISPLAY (display))
        return false;

    XkbStateRec state {};

    if (XkbGetState (GDK_DISPLAY_XDISPLAY (display), XkbUseCoreKbd, &state) != Success)
        return false;

    return group != state.locked_group;
}

/** The character a key press types in the layout in force (Shift counted,
    Control not), as UTF-8; empty for a key that types none. */
std::string typedCharacter (const GdkEventKey* event)
{
    const auto c = gdk_keyval_to_unicode (event->keyval);

    if (c == 0 || g_unichar_iscntrl (c))
        return {};

    char buffer[8] = {};
    const auto length = g_unichar_to_utf8 (c, buffer);
    return std::string (buffer, (size_t) length);
}

/** Calls kxqPage.hostKey (kind, code, modifiers, repeat, typed) in the page. */
void tellPageKey (const char* kind, const char* code, int modifiers, bool repeat, const std::string& typed = {})
{
    GVariantDict arguments;
    g_variant_dict_init (&arguments, nullptr);
    g_variant_dict_insert (&arguments, "kind", "s", kind);
    g_variant_dict_insert (&arguments, "code", "s", code);
    g_variant_dict_insert (&arguments, "modifiers", "i", modifiers);
    g_variant_dict_insert (&arguments, "repeat", "i", repeat ? 1 : 0);   // a number: the call takes no booleans
    g_variant_dict_insert (&arguments, "typed", "s", typed.c_str());
    static const char* const call = "if (window.kxqPage && window.kxqPage.hostKey) window.kxqPage.hostKey (kind, code, modifiers, repeat, typed); return true;";
    webkit_web_view_call_async_javascript_function (host.view, call, -1, g_variant_dict_end (&arguments), nullptr, nullptr, nullptr,
                                                    [] (GObject* view, GAsyncResult* result, gpointer) { endPageCall (view, result); }, nullptr);
}

/** Before WebKit and its input method see a key press. */
gboolean keyPressed (GtkWidget*, GdkEventKey* event, gpointer)
{
    const auto* code = keyCodeName (event->hardware_keycode);

    if (code == nullptr)
        return FALSE;

    const auto modifiers = pageModifiers (event->state);

    if ((modifiers & (4096 | 512)) == (4096 | 512)
        && std::find (pageKeys.claimedChords.begin(), pageKeys.claimedChords.end(), std::string (code) + " " + std::to_string (modifiers)) != pageKeys.claimedChords.end())
    {
        const bool repeat = pageKeys.chordKeyDown == event->hardware_keycode;
        pageKeys.chordKeyDown = event->hardware_keycode;
        tellPageKey ("chord", code, modifiers, repeat, typedCharacter (event));
        return TRUE;
    }

    if (typedElsewhere (event))
        tellPageKey ("foreign", code, modifiers, false);

    return FALSE;
}

gboolean keyReleased (GtkWidget*, GdkEventKey* event, gpointer)
{
    if (pageKeys.chordKeyDown == event->hardware_keycode)
        pageKeys.chordKeyDown = 0;

    return FALSE;
}

/** A new page claims its own chords. */
void keysLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_STARTED)
        pageKeys.claimedChords.clear();
}

/** The page's list of the chords it claims, one "code modifiers" a line. */
void chordsClaimed (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    pageKeys.claimedChords.clear();
    auto* value = webkit_javascript_result_get_js_value (result);

    if (! jsc_value_is_string (value))
        return;

    gchar* text = jsc_value_to_string (value);
    gchar** lines = g_strsplit (text, "\n", 256);

    for (auto** line = lines; *line != nullptr; ++line)
        if (**line != '\0' && std::strlen (*line) < 32)
            pageKeys.claimedChords.emplace_back (*line);

    g_strfreev (lines);
    g_free (text);
}

/** WebKit's compositing keeps the page's clear parts clear (its own
    painter leaves old pixels where a part turns clear), but where GL is
    emulated in software, as on a desktop without graphics hardware, each
    frame costs several times what the painter needs, and the first one
    most of a second. So the page is painted until it first has clear
    parts (the wheel), and composited from then on: WebKit's way back
    from compositing to its painter at times ends the page's process (one
    in a few dozen mode switches), and with it the page and its search. */
void setCompositing (bool on)
{
    auto* settings = webkit_web_view_get_settings (host.view);

    if (on && webkit_settings_get_hardware_acceleration_policy (settings) != WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS)
        webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

void setBackground (const char* args)
{
    int r = 0, g = 0, b = 0, a = 0;

    if (std::sscanf (args, "%d %d %d %d", &r, &g, &b, &a) != 4)
        return;

    // Without an ARGB visual nothing can show through: the window's own
    // dark colour stands in for a clear background.
    if (a < 255 && ! host.clearPossible)
        r = g = 11, b = 12, a = 255;

    const GdkRGBA colour { r / 255.0, g / 255.0, b / 255.0, a / 255.0 };
    webkit_web_view_set_background_color (host.view, &colour);
}

void showErrorPage (const std::string& text)
{
    std::string html = "<html><body style='font:14px sans-serif;color:#ddd;background:#111214;padding:24px'><pre style='white-space:pre-wrap'>";

    for (auto c : text)
        html += c == '<' ? std::string ("&lt;") : c == '&' ? std::string ("&amp;") : std::string (1, c);

    html += "</pre></body></html>";
    const char* current = webkit_web_view_get_uri (host.view);
    webkit_web_view_load_alternate_html (host.view, html.c_str(), current != nullptr ? current : host.root.c_str(), nullptr);
}

void handle (const std::string& line)
{
    const auto space = line.find (' ');
    const auto command = line.substr (0, space);
    const auto args = space == std::string::npos ? std::string() : line.substr (space + 1);

    if (command == "root")
        host.root = args;
    else if (command == "bridge")
        host.bridge = args;
    else if (command == "carry")
        startCarry();
    else if (command == "navigate" && underRoot (args.c_str()))
    {
        if (host.carryStep != 0)
            host.afterCarry = args;
        else
            webkit_web_view_load_uri (host.view, args.c_str());
    }
    else if (command == "background")
        setBackground (args.c_str());
    else if (command == "clear")
        setCompositing (args == "1");
    else if (command == "errorpage")
        showErrorPage (args);
    else if (command == "focus")
        gtk_widget_grab_focus (GTK_WIDGET (host.view));
    else if (command == "frame")
        askForFrame();
    else if (command == "quit")
        gtk_main_quit();
}

gboolean controlReady (gint fd, GIOCondition condition, gpointer)
{
    char buffer[4096];

    for (;;)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (n > 0)
        {
            host.inbox.append (buffer, (size_t) n);
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        {
            // The studio window is gone.
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }

        break;
    }

    for (auto end = host.inbox.find ('\n'); end != std::string::npos; end = host.inbox.find ('\n'))
    {
        const auto line = host.inbox.substr (0, end);
        host.inbox.erase (0, end + 1);
        handle (line);
    }

    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0)
    {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }

    return G_SOURCE_CONTINUE;
}

/** A folder of this user's only (0700), made if missing. */
bool privateFolder (const std::string& path)
{
    if (g_mkdir_with_parents (path.c_str(), 0700) != 0)
        return false;

    return ::chmod (path.c_str(), 0700) == 0;
}

const char* argument (int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], name) == 0)
            return argv[i + 1];

    return nullptr;
}
}

int main (int argc, char** argv)
{
    // End with the program that started us, however that ends.
    const auto starter = getppid();
    prctl (PR_SET_PDEATHSIG, SIGTERM);

    if (getppid() != starter)
        return 0;

    // What WebKit writes (local storage, caches) is for this user's eyes only.
    umask (077);

    const char* controlText = argument (argc, argv, "--control-fd");
    const char* parentText = argument (argc, argv, "--parent");
    const char* dataDir = argument (argc, argv, "--data-dir");
    const char* cacheDir = argument (argc, argv, "--cache-dir");

    if (controlText == nullptr || parentText == nullptr || dataDir == nullptr || cacheDir == nullptr)
    {
        std::fprintf (stderr, "usage: KXQStudioWebView --control-fd N --parent XID --data-dir DIR --cache-dir DIR [--scale S]\n");
        return 2;
    }

    host.control = std::atoi (controlText);

    // Ours alone once taken: WebKit's network and web processes, which this
    // program starts, must not hold the studio window's socket open.
    if (const auto flags = ::fcntl (host.control, F_GETFD); flags < 0 || ::fcntl (host.control, F_SETFD, flags | FD_CLOEXEC) != 0)
    {
        std::fprintf (stderr, "KXQStudioWebView: no control socket on descriptor %s\n", controlText);
        return 2;
    }
    const auto parent = (Window) std::strtoul (parentText, nullptr, 0);

    // Only the X11 back end can make a plug.
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (&argc, &argv))
    {
        std::fprintf (stderr, "KXQStudioWebView: no display\n");
        return 1;
    }

    if (! privateFolder (dataDir) || ! privateFolder (cacheDir))
    {
        std::fprintf (stderr, "KXQStudioWebView: cannot make %s or %s private\n", dataDir, cacheDir);
        return 1;
    }

    // A steady caret. WebKit draws every blink of a focused field as a new
    // frame of the whole composited page, and it blinks for ever (GTK's own
    // fields stop after a few seconds): a window left open with the search
    // field focused would cost a few percent of a core all day. With
    // blinking switched off it is worse still: WebKit then asks for a frame
    // at every vertical refresh. A blink time of a day keeps the caret shown
    // and still. Set before the first view exists, so its page process
    // starts with it; an application's own setting outranks the desktop's.
    //
    // The page is dark: the toolkit's own pieces it shows (the open list of
    // a select, a field's context menu) take the theme's dark colours too.
    g_object_set (gtk_settings_get_default(),
                  "gtk-cursor-blink", TRUE,
                  "gtk-cursor-blink-time", 24 * 60 * 60 * 1000,
                  "gtk-application-prefer-dark-theme", TRUE,
                  nullptr);

    // WebKit's processes measure their own memory use every 30 s by reading
    // /proc/self/smaps whole: tens of milliseconds of a core each time for
    // a page process, a fifth of a percent of a core all day while the page
    // idles. A look every five minutes still releases caches once memory
    // runs high; the limits themselves stay WebKit's.
    // WebKit zooms every page by the desktop's font resolution over 96
    // (Xft.dpi, times GDK_DPI_SCALE) and draws it at GDK's window scale
    // (GDK_SCALE or the desktop's settings); the studio window follows
    // neither (its toolkit reads the desktop's window scale or the
    // monitor's resolution). A font resolution of this program's own makes
    // the two agree: one page pixel is one window pixel. Set before the
    // first view exists, like the caret above.
    {
        const char* scaleText = argument (argc, argv, "--scale");
        auto scale = scaleText != nullptr ? g_ascii_strtod (scaleText, nullptr) : 1.0;

        if (! (scale >= 0.25 && scale <= 8.0))
            scale = 1.0;

        auto* monitor = gdk_display_get_monitor (gdk_display_get_default(), 0);
        const auto deviceScale = monitor != nullptr ? std::max (1, gdk_monitor_get_scale_factor (monitor)) : 1;
        g_object_set (gtk_settings_get_default(), "gtk-xft-dpi", (int) std::lround (96.0 * 1024.0 * scale / deviceScale), nullptr);
    }

    auto* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval (pressure, memoryPollSeconds);
    webkit_website_data_manager_set_memory_pressure_settings (pressure);

    auto* data = webkit_website_data_manager_new ("base-data-directory", dataDir,
                                                  "base-cache-directory", cacheDir,
                                                  nullptr);
    auto* context = WEBKIT_WEB_CONTEXT (g_object_new (WEBKIT_TYPE_WEB_CONTEXT,
                                                      "website-data-manager", data,
                                                      "memory-pressure-settings", pressure,
                                                      nullptr));
    webkit_memory_pressure_settings_free (pressure);
    // Pages come from the loopback bridge: nothing worth a disk cache.
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // The page's own address. Its requests go to the bridge directly: never
    // through a proxy of the desktop's, with no cookies and no cache.
    host.dataDir = dataDir;
    host.session = soup_session_new_with_options (SOUP_SESSION_PROXY_RESOLVER, nullptr, SOUP_SESSION_MAX_CONNS_PER_HOST, 16, nullptr);
    webkit_web_context_register_uri_scheme (context, pageScheme, schemeRequested, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, pageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, pageScheme);

    host.plug = gtk_plug_new (parent);

    // An ARGB plug lets the page's clear parts show through to the desktop.
    if (auto* rgba = gdk_screen_get_rgba_visual (gtk_widget_get_screen (host.plug)))
    {
        gtk_widget_set_visual (host.plug, rgba);
        gtk_widget_set_app_paintable (host.plug, TRUE);
        g_signal_connect (host.plug, "draw", G_CALLBACK (clearPlug), nullptr);
        host.clearPossible = true;
    }

    // The page's one message to this host: its first frame is drawn.
    auto* content = webkit_user_content_manager_new();
    g_signal_connect (content, "script-message-received::kxqPainted", G_CALLBACK (pagePainted), nullptr);
    webkit_user_content_manager_register_script_message_handler (content, "kxqPainted");
    g_signal_connect (content, "script-message-received::kxqKeys", G_CALLBACK (chordsClaimed), nullptr);
    webkit_user_content_manager_register_script_message_handler (content, "kxqKeys");

    host.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                               "web-context", context,
                                               "user-content-manager", content,
                                               nullptr));
    g_object_unref (content);
    setBackground ("0 0 0 0");

    auto* settings = webkit_web_view_get_settings (host.view);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    // Painted until the window says its page has clear parts (setCompositing).
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect (host.view, "decide-policy", G_CALLBACK (decidePolicy), nullptr);
    g_signal_connect (host.view, "create", G_CALLBACK (createWebView), nullptr);
    g_signal_connect (host.view, "load-failed", G_CALLBACK (loadFailed), nullptr);
    g_signal_connect (host.view, "load-changed", G_CALLBACK (carryLoaded), nullptr);
    g_signal_connect (host.view, "load-changed", G_CALLBACK (loadChanged), nullptr);
    g_signal_connect (host.view, "web-process-terminated", G_CALLBACK (webProcessEnded), nullptr);
    g_signal_connect_after (host.view, "draw", G_CALLBACK (viewDrawn), nullptr);
    g_signal_connect (host.view, "load-changed", G_CALLBACK (keysLoadChanged), nullptr);
    g_signal_connect (host.view, "key-press-event", G_CALLBACK (keyPressed), nullptr);
    g_signal_connect (host.view, "key-release-event", G_CALLBACK (keyReleased), nullptr);

    gtk_container_add (GTK_CONTAINER (host.plug), GTK_WIDGET (host.view));
    gtk_widget_show_all (host.plug);

    g_unix_fd_add (host.control, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), controlReady, nullptr);
    send ("plug " + std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (host.plug))));

    gtk_main();

    gtk_widget_destroy (host.plug);
    g_object_unref (host.session);
    g_object_unref (context);
    g_object_unref (data);
    return 0;
}
