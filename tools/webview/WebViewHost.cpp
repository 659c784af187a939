// KXQStudioWebView: shows the studio window's page in a WebKitGTK view,
// inside a window of the studio window (XEmbed plug), and takes its orders
// from the studio window over one socket.
//
//   KXQStudioWebView --control-fd N --parent XID --data-dir DIR --cache-dir DIR
//
// Lines on the control socket, from the studio window:
//   root URL          the only address prefix the view may load
//   navigate URL      load this address (under the root)
//   background R G B A  the view's own background (0-255 each; A 0: clear)
//   errorpage TEXT    show this text in place of a page that failed to load
//   focus             give the keyboard to the page
//   quit              end
// and to it:
//   plug XID          the view's window, made inside the parent window
//   loaderror TEXT    a load failed (the studio window may answer errorpage)
//   painted           the page drew the frame it wants shown first (once a load)
//
// The page's own traffic goes over the loopback bridge, never this socket.
// Everything here waits in the GLib main loop: no timers, no polling. The
// host ends when the socket closes or the program that started it ends.

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** How often WebKit's processes look at their memory use (WebKit: 30 s). */
constexpr double memoryPollSeconds = 300.0;

struct Host
{
    int control = -1;
    std::string inbox;
    std::string root;
    GtkWidget* plug = nullptr;
    bool clearPossible = false;
    WebKitWebView* view = nullptr;
    bool paintedTold = false;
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

/** Only addresses under the bridge's root load; the page opens no windows. */
gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    auto* navigation = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    auto* request = webkit_navigation_action_get_request (navigation);
    const char* uri = webkit_uri_request_get_uri (request);

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && underRoot (uri))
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
    else if (command == "navigate" && underRoot (args.c_str()))
        webkit_web_view_load_uri (host.view, args.c_str());
    else if (command == "background")
        setBackground (args.c_str());
    else if (command == "errorpage")
        showErrorPage (args);
    else if (command == "focus")
        gtk_widget_grab_focus (GTK_WIDGET (host.view));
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
        std::fprintf (stderr, "usage: KXQStudioWebView --control-fd N --parent XID --data-dir DIR --cache-dir DIR\n");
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
    g_object_set (gtk_settings_get_default(),
                  "gtk-cursor-blink", TRUE,
                  "gtk-cursor-blink-time", 24 * 60 * 60 * 1000,
                  nullptr);

    // WebKit's processes measure their own memory use every 30 s by reading
    // /proc/self/smaps whole: tens of milliseconds of a core each time for
    // a page process, a fifth of a percent of a core all day while the page
    // idles. A look every five minutes still releases caches once memory
    // runs high; the limits themselves stay WebKit's.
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

    host.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                               "web-context", context,
                                               "user-content-manager", content,
                                               nullptr));
    g_object_unref (content);
    setBackground ("0 0 0 0");

    auto* settings = webkit_web_view_get_settings (host.view);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    // WebKit's own compositing stays on: without it, a part of the page
    // that turns clear (a dialog's dimmed backdrop going away in wheel
    // mode) keeps its old pixels. An idle page costs the same either way.

    g_signal_connect (host.view, "decide-policy", G_CALLBACK (decidePolicy), nullptr);
    g_signal_connect (host.view, "create", G_CALLBACK (createWebView), nullptr);
    g_signal_connect (host.view, "load-failed", G_CALLBACK (loadFailed), nullptr);
    g_signal_connect (host.view, "load-changed", G_CALLBACK (loadChanged), nullptr);
    g_signal_connect (host.view, "web-process-terminated", G_CALLBACK (webProcessEnded), nullptr);

    gtk_container_add (GTK_CONTAINER (host.plug), GTK_WIDGET (host.view));
    gtk_widget_show_all (host.plug);

    g_unix_fd_add (host.control, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), controlReady, nullptr);
    send ("plug " + std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (host.plug))));

    gtk_main();

    gtk_widget_destroy (host.plug);
    g_object_unref (context);
    g_object_unref (data);
    return 0;
}
