#pragma once
// Everything the running shell holds. One instance per process, created by
// Builder::build and used only on the main thread (except where noted); it is
// never destroyed, since the process ends without unwinding.
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_handle_impl.h"
#include "component.h"
#include "config/app_context.h"
#include "facility.h"
#include "gobject_ptr.h"
#include "lib/shared_state.h"
#include "parked_replies.h"
#include "tamsel/shell.h"

namespace tamsel::shell {

struct ShellRuntime {
    AppContext context;
    SharedState state;     // read from any thread; fixed once built
    AppDirs dirs;          // fixed once built
    CommandHandler handler;
    FacilityRouter facilities;
    std::vector<std::unique_ptr<ShellComponent>> components;
    bool automation = false;
    std::string page_script;  // the injected script, OS facts included

    GObjectPtr<WebKitWebContext> web_context;
    GObjectPtr<WebKitUserContentManager> content_manager;
    GtkWidget* window = nullptr;    // owned by GTK until destroyed
    WebKitWebView* view = nullptr;  // owned by the window
    std::unique_ptr<ShellAppHandle> handle;
    RunCallback on_event;
    gint64 last_web_process_crash = 0;
    ParkedReplies parked_replies;  // large answers waiting for the page's fetch

    // The view's address when it shows the application's page, else empty.
    bool view_shows_own_page() const;
    // Hands an event to the page's listeners (main thread).
    void deliver_event(const std::string& event, const std::string& json_payload);
    void report(RunEventKind kind);
};

// The page's command channel: the message handler named "tamsel".
void install_channel(ShellRuntime& rt);
// The page's scheme, served from the asset table, and the parked replies.
void install_scheme(ShellRuntime& rt);
// Parks a large reply for the page to fetch; answers its address.
std::string park_reply(ShellRuntime& rt, Reply reply);
// Creates the window "main" and its view, and loads the page.
void create_main_window(ShellRuntime& rt);
// Lets WebDriver drive the main view (only with --automation).
void install_automation(ShellRuntime& rt);
// Saves the files the page offers as downloads; refuses every other download.
void install_downloads(ShellRuntime& rt);

}  // namespace tamsel::shell
