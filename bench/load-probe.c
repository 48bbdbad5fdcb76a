/* A GTK module for the startup benchmark. Loaded through GTK_MODULES, it
 * watches the first WebKitWebView of the process without any code in the
 * program itself and writes lines to standard error, each with the
 * CLOCK_MONOTONIC time in milliseconds at which the UI process saw it:
 *
 *   page-load-started <ms>  WebKit's load-started of the first page (the
 *                           program has made its window and asked for it)
 *   page-committed <ms>     its load-committed (the first bytes are in)
 *   page-dom-ready <ms>     the page's DOMContentLoaded
 *   page-loaded <ms>        WebKit's load-finished of the first page
 *   page-startup-done <ms>  the end of the page's start-up: the moment the
 *                           splash (#launchSplash) starts leaving (its class
 *                           "is-leaving"); for a page without a splash, its
 *                           load event
 *
 * (or "page-load-failed <uri>" when the load fails). To see the page, it adds
 * a document-start script and a message handler of its own to the view's
 * content manager when the first load starts, before the document exists.
 * It then removes GTK_MODULES from the environment, so the web and network
 * processes that WebKit starts later do not load it too. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#define HANDLER "tamselBenchProbe"

static const char kWatchScript[] =
    "(function () {\n"
    "  if (window.top !== window) return;\n"
    "  var channel = window.webkit.messageHandlers." HANDLER ";\n"
    "  var sent = false;\n"
    "  function done() { if (!sent) { sent = true; channel.postMessage('startup-done'); } }\n"
    "  document.addEventListener('DOMContentLoaded', function () {\n"
    "    channel.postMessage('dom-ready');\n"
    "    var splash = document.getElementById('launchSplash');\n"
    "    if (!splash) { window.addEventListener('load', done, { once: true }); return; }\n"
    "    var check = function () { if (splash.classList.contains('is-leaving')) done(); };\n"
    "    new MutationObserver(check).observe(splash, { attributes: true, attributeFilter: ['class'] });\n"
    "    check();\n"
    "  }, { once: true });\n"
    "})();\n";

static gboolean started = FALSE;
static gboolean reported_load = FALSE;

static void report(const char* what) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[128];
    snprintf(line, sizeof line, "%s %.3f\n", what, now.tv_sec * 1e3 + now.tv_nsec / 1e6);
    ssize_t n = write(STDERR_FILENO, line, strlen(line));
    (void)n;
}

static void on_probe_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    (void)manager;
    (void)data;
    char* what = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (g_strcmp0(what, "dom-ready") == 0) report("page-dom-ready");
    else if (g_strcmp0(what, "startup-done") == 0) report("page-startup-done");
    g_free(what);
}

static void watch_page(WebKitWebView* view) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    if (!manager) return;
    g_signal_connect(manager, "script-message-received::" HANDLER, G_CALLBACK(on_probe_message), NULL);
    webkit_user_content_manager_register_script_message_handler(manager, HANDLER);
    WebKitUserScript* script = webkit_user_script_new(kWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

static gboolean on_load_changed(GSignalInvocationHint* hint, guint n_values, const GValue* values, gpointer data) {
    (void)hint;
    (void)data;
    if (n_values < 2) return TRUE;
    WebKitLoadEvent event = g_value_get_enum(&values[1]);
    if (event == WEBKIT_LOAD_STARTED && !started) {
        started = TRUE;
        report("page-load-started");
        watch_page(WEBKIT_WEB_VIEW(g_value_get_object(&values[0])));
    } else if (event == WEBKIT_LOAD_COMMITTED && !reported_load) {
        report("page-committed");
    } else if (event == WEBKIT_LOAD_FINISHED && !reported_load) {
        reported_load = TRUE;
        report("page-loaded");
    }
    return TRUE;
}

static gboolean on_load_failed(GSignalInvocationHint* hint, guint n_values, const GValue* values, gpointer data) {
    (void)hint;
    (void)data;
    if (reported_load || n_values < 3) return TRUE;
    const char* uri = g_value_get_string(&values[2]);
    char line[512];
    snprintf(line, sizeof line, "page-load-failed %s\n", uri ? uri : "");
    reported_load = TRUE;
    ssize_t n = write(STDERR_FILENO, line, strlen(line));
    (void)n;
    return TRUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
    (void)argc;
    (void)argv;
    g_unsetenv("GTK_MODULES");
    GType view = WEBKIT_TYPE_WEB_VIEW;
    gpointer klass = g_type_class_ref(view);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", view), 0, on_load_changed, NULL, NULL);
    g_signal_add_emission_hook(g_signal_lookup("load-failed", view), 0, on_load_failed, NULL, NULL);
    g_type_class_unref(klass);
}
