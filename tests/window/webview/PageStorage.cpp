// page_storage: reads or writes the local storage that WebKitGTK keeps for
// one origin in a data folder, through WebKit itself (as a page of that
// origin would), so the tests can leave storage where an earlier version of
// the page kept it and look at what the page has now.
//
//   page_storage DATA_DIR ORIGIN write KEY VALUE [KEY VALUE ...]
//   page_storage DATA_DIR ORIGIN read
//
// "read" prints the origin's storage as one JSON object, keys sorted. Exit
// code 0 when done, 1 on any failure (and after 60 s whatever happens).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
struct Job
{
    std::string pairs;   // JSON array of [key, value] to write
    bool write = false;
    int result = 1;
};

Job job;

std::string jsonText (const char* text)
{
    std::string out = "\"";

    for (const auto* c = text; *c != 0; ++c)
    {
        const auto byte = (unsigned char) *c;

        if (byte == '"' || byte == '\\')
            out += std::string ("\\") + (char) byte;
        else if (byte < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", byte);
            out += escaped;
        }
        else
            out += (char) byte;
    }

    return out + "\"";
}

void finished (GObject* view, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish (WEBKIT_WEB_VIEW (view), result, &error);

    if (value == nullptr)
    {
        std::fprintf (stderr, "page_storage: %s\n", error->message);
        g_error_free (error);
    }
    else
    {
        if (! job.write)
        {
            char* text = jsc_value_to_string (value);
            std::printf ("%s\n", text);
            g_free (text);
        }

        g_object_unref (value);
        job.result = 0;
    }

    gtk_main_quit();
}

void loaded (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;

    static const char* const write = "var pairs = JSON.parse (text);"
                                     " for (var i = 0; i < pairs.length; ++i) localStorage.setItem (pairs[i][0], pairs[i][1]);"
                                     " return true;";
    static const char* const read = "var all = {}, keys = [];"
                                    " for (var i = 0; i < localStorage.length; ++i) keys.push (localStorage.key (i));"
                                    " keys.sort ().forEach (function (k) { all[k] = localStorage.getItem (k); });"
                                    " return JSON.stringify (all);";
    GVariantDict arguments;
    g_variant_dict_init (&arguments, nullptr);
    g_variant_dict_insert (&arguments, "text", "s", job.pairs.c_str());
    webkit_web_view_call_async_javascript_function (view, job.write ? write : read, -1, g_variant_dict_end (&arguments),
                                                    nullptr, nullptr, nullptr, finished, nullptr);
}
}

int main (int argc, char** argv)
{
    const bool write = argc >= 6 && argc % 2 == 0 && std::strcmp (argv[3], "write") == 0;
    const bool read = argc == 4 && std::strcmp (argv[3], "read") == 0;

    if (! write && ! read)
    {
        std::fprintf (stderr, "usage: page_storage DATA_DIR ORIGIN write KEY VALUE [KEY VALUE ...] | read\n");
        return 2;
    }

    if (! gtk_init_check (&argc, &argv))
    {
        std::fprintf (stderr, "page_storage: no display\n");
        return 1;
    }

    job.write = write;
    job.pairs = "[";

    for (int i = 4; write && i + 1 < argc; i += 2)
        job.pairs += std::string (i > 4 ? "," : "") + "[" + jsonText (argv[i]) + "," + jsonText (argv[i + 1]) + "]";

    job.pairs += "]";

    const auto cache = std::string (argv[1]) + "/../page-storage-cache";
    auto* data = webkit_website_data_manager_new ("base-data-directory", argv[1], "base-cache-directory", cache.c_str(), nullptr);
    auto* context = WEBKIT_WEB_CONTEXT (g_object_new (WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    auto* window = gtk_offscreen_window_new();
    auto* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (view));
    gtk_widget_show_all (window);

    g_signal_connect (view, "load-changed", G_CALLBACK (loaded), nullptr);
    g_timeout_add_seconds (60, [] (gpointer) -> gboolean
    {
        std::fprintf (stderr, "page_storage: no answer from WebKit\n");
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);

    // A page of that origin, without asking anything of it.
    webkit_web_view_load_html (view, "<!DOCTYPE html><html><head><title></title></head><body></body></html>", argv[2]);
    gtk_main();

    gtk_widget_destroy (window);
    g_object_unref (context);
    g_object_unref (data);
    return job.result;
}
