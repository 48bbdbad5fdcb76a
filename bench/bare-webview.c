/* The baseline for the startup benchmark: the smallest WebKitGTK program,
 * one window with one web view showing one small page served through a custom
 * scheme, set up like the application's view (no hardware acceleration,
 * sandboxed web process, the same cache model and window size, website data
 * under HOME). It prints nothing itself; the benchmark watches it through
 * load-probe.c, as it does the application. Given an address as its argument
 * it shows that page instead (the knowledge benchmark runs its page in it). */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!DOCTYPE html><html lang=\"it\"><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>bare</p></body></html>";

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    g_object_unref(stream);
}

/* A web process that ends under the view ends the program, telling why. */
static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    (void)view;
    (void)data;
    g_printerr("web-process-terminated %s\n", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory-limit"
                                               : reason == WEBKIT_WEB_PROCESS_CRASHED            ? "crashed"
                                                                                                 : "by-api");
    gtk_main_quit();
}

static gboolean on_exit_signal(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    g_unix_signal_add(SIGTERM, on_exit_signal, NULL);
    g_unix_signal_add(SIGINT, on_exit_signal, NULL);

    char* data_dir = g_build_filename(g_get_user_data_dir(), "bare-webview", NULL);
    char* cache_dir = g_build_filename(g_get_user_cache_dir(), "bare-webview", NULL);
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_register_uri_scheme(context, "bare", on_scheme_request, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
    g_object_unref(settings);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    if (argc > 1) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    } else {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    }
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();
    g_free(data_dir);
    g_free(cache_dir);
    return 0;
}
