// The window "main": a GTK window holding the web view of the page.
#include <cstdio>
#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "channel_protocol.h"
#include "download_policy.h"
#include "injected_script.h"
#include "navigation_policy.h"
#include "shell_runtime.h"

namespace tamsel::shell {

namespace {

NavigationKind kind_of(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationKind::link_clicked;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationKind::form_submitted;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationKind::form_resubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationKind::back_forward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationKind::reload;
        case WEBKIT_NAVIGATION_TYPE_OTHER: return NavigationKind::other;
    }
    // Any value outside the cases above, such as a newer navigation type, is treated as other.
    return NavigationKind::other;
}

// Every branch returns TRUE after deciding, so WebKit's default policy handling never runs for
// this view.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            // A missing request leaves target null, and the navigation is then ignored.
            const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
            const char* current = webkit_web_view_get_uri(view);
            NavigationKind kind = kind_of(webkit_navigation_action_get_navigation_type(action));
            // The download test comes first, so a target that both tests accept is saved rather
            // than shown. When the view has no address yet, current is passed as empty.
            if (target && is_page_download(kind, target, current ? current : "")) {
                // A file the page made and offers: saved (downloads.cpp), never shown.
                webkit_policy_decision_download(decision);
            } else if (target && navigation_allowed(kind, target, current ? current : "")) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        // Together with on_create returning null, this means no second window or view is ever
        // opened.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // What the view cannot show would become a download: refused.
            if (webkit_response_policy_decision_is_mime_type_supported(response)) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returning null declines to create a view, so requests for new views open nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_view_close(WebKitWebView*, gpointer data) {
    auto& rt = *static_cast<ShellRuntime*>(data);
    // Destroying the window runs on_window_destroy, which reports the exit request and ends the
    // loop.
    if (rt.window) gtk_widget_destroy(rt.window);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& rt = *static_cast<ShellRuntime*>(data);
    std::fprintf(stderr, "tamsel: the page's web process ended (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
    // Reload once per crash, but not in a loop of quick crashes.
    gint64 now = g_get_monotonic_time();
    // A stored 0 means no crash yet. For example, a first crash at 0 s reloads; another at 4 s is
    // within 10 s and does not; one at 20 s is 16 s after the last and reloads. The time is
    // recorded even without a reload, so crashes every 5 s never reload again.
    if (rt.last_web_process_crash == 0 || now - rt.last_web_process_crash > 10 * G_USEC_PER_SEC) {
        webkit_web_view_reload(view);
    }
    rt.last_web_process_crash = now;
}

// Clearing both pointers first means view_shows_own_page, deliver_event and the components' window
// getter see no window from here on; gtk_main_quit then returns control to ShellApp::run.
void on_window_destroy(GtkWidget*, gpointer data) {
    auto& rt = *static_cast<ShellRuntime*>(data);
    rt.window = nullptr;
    rt.view = nullptr;
    // The last window has closed: the application ends. The request is
    // reported, never vetoed.
    rt.report(RunEventKind::exit_requested);
    gtk_main_quit();
}

// The data is RGBA with 8 bits per channel and alpha, 4 bytes per pixel per row, so a side of n
// pixels needs n*n*4 bytes. If no pixbuf is made, the window gets no icon.
GObjectPtr<GdkPixbuf> icon_pixbuf(const WindowIcon& icon) {
    GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    return adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, WindowIcon::kSize,
                                           WindowIcon::kSize, WindowIcon::kSize * 4));
}

// Developer tools are enabled only in builds without NDEBUG; every other setting here is the same
// in every build.
GObjectPtr<WebKitSettings> view_settings() {
    GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
    WebKitSettings* s = settings.get();
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_modal_dialogs(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    // Software rendering without compositing: the same picture, far less memory.
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(s, FALSE);
#else
    webkit_settings_set_enable_developer_extras(s, TRUE);
#endif
    return settings;
}

}  // namespace

// Runs from ShellApp::run after build has set up web_context, content_manager and page_script. The
// window pointer is stored at once so that the handlers connected below can reach it.
void create_main_window(ShellRuntime& rt) {
    const WindowConfig& config = rt.context.config.window;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    rt.window = window;
    gtk_widget_set_name(window, config.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    // Non-positive sizes fall back to 1440 by 900: for example, width 0 and height 700 give 1440
    // by 700.
    gtk_window_set_default_size(GTK_WINDOW(window), config.width > 0 ? config.width : 1440,
                                config.height > 0 ? config.height : 900);
    // A minimum is set only when both values are positive; min_width 900 with min_height 0 sets
    // none.
    if (config.min_width > 0 && config.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_width;
        geometry.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (auto icon = icon_pixbuf(rt.context.window_icon)) gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    // Connected before the view is built, so any destruction of the window clears the runtime's
    // pointers and ends the loop.
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &rt);

    GObjectPtr<WebKitSettings> settings = view_settings();
    // Sharing the runtime's context and content manager gives this view the scheme, the channel
    // and the injected script. The view is marked as driven by automation only when automation is
    // on.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                          //
                                              "web-context", rt.web_context.get(),            //
                                              "user-content-manager", rt.content_manager.get(),  //
                                              "settings", settings.get(),                     //
                                              "is-controlled-by-automation", rt.automation ? TRUE : FALSE,  //
                                              nullptr));
    // Stored before loading, so the policy, channel and automation handlers that read rt.view
    // already see it.
    rt.view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &rt);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &rt);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &rt);
    // A script's window.close() is honoured only for WebDriver, which closes
    // its session that way.
    if (rt.automation) g_signal_connect(view, "close", G_CALLBACK(on_view_close), &rt);
    // Files dropped on the window are not taken: a drop never navigates the
    // view and grants nothing.
    gtk_drag_dest_unset(GTK_WIDGET(view));

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // An empty configured page falls back to index.html, passed through page_uri.
    webkit_web_view_load_uri(view, page_uri(config.page.empty() ? "index.html" : config.page).c_str());
    gtk_widget_show_all(window);
    // Focus goes to the view after showing, so keyboard input reaches the page at once.
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

namespace {

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto& rt = *static_cast<ShellRuntime*>(data);
    // Every WebDriver request for a view gets the single main view; none is created, and after the
    // window is destroyed this returns null.
    return rt.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& rt = *static_cast<ShellRuntime*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, rt.context.config.identity.product_name.c_str());
    const SemVer& v = rt.context.package.version;
    // The name and version come from the identity and the parsed package version, with each
    // version part widened to guint64.
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), &rt);
}

}  // namespace

// Without automation, automation is never allowed on the context and no session handler is
// connected.
void install_automation(ShellRuntime& rt) {
    if (!rt.automation) return;
    webkit_web_context_set_automation_allowed(rt.web_context.get(), TRUE);
    g_signal_connect(rt.web_context.get(), "automation-started", G_CALLBACK(on_automation_started), &rt);
}

}  // namespace tamsel::shell
