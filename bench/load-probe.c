/* A GTK module for the startup benchmark. Loaded through GTK_MODULES, it
 * watches every WebKitWebView of the process without any code in the program
 * itself and writes one line to standard error when the first page has loaded:
 *
 *   page-loaded <CLOCK_MONOTONIC milliseconds>
 *
 * (or "page-load-failed <uri>" when the load fails). It then removes
 * GTK_MODULES from the environment, so the web and network processes that
 * WebKit starts later do not load it too. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static gboolean reported = FALSE;

static void report(const char* line) {
    ssize_t n = write(STDERR_FILENO, line, strlen(line));
    (void)n;
}

static gboolean on_load_changed(GSignalInvocationHint* hint, guint n_values, const GValue* values, gpointer data) {
    (void)hint;
    (void)data;
    if (reported || n_values < 2) return TRUE;
    if (g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    snprintf(line, sizeof line, "page-loaded %.3f\n", now.tv_sec * 1e3 + now.tv_nsec / 1e6);
    reported = TRUE;
    report(line);
    return TRUE;
}

static gboolean on_load_failed(GSignalInvocationHint* hint, guint n_values, const GValue* values, gpointer data) {
    (void)hint;
    (void)data;
    if (reported || n_values < 3) return TRUE;
    const char* uri = g_value_get_string(&values[2]);
    char line[512];
    snprintf(line, sizeof line, "page-load-failed %s\n", uri ? uri : "");
    reported = TRUE;
    report(line);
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
