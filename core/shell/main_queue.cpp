#include "main_queue.h"

namespace tamsel::shell::detail {

void attach_main_source(GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
    // One priority for every posted function: sources of equal priority are
    // dispatched in the order they were attached.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, fn, data, destroy);
    g_source_set_static_name(source, "tamsel main queue");
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace tamsel::shell::detail
