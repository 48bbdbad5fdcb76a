// The application builder and the running application.
#include "tamsel/shell.h"

#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "channel_protocol.h"
#include "config/directories.h"
#include "injected_script.h"
#include "launch_args.h"
#include "os_facts.h"
#include "shell_runtime.h"
#include "website_data.h"

namespace tamsel::shell {

// ---------------------------------------------------------------------------
// The runtime's own operations.

bool ShellRuntime::view_shows_own_page() const {
    // A view that does not exist yet, one cleared by on_window_destroy, or one with no loaded
    // address all count as not showing the application's page.
    if (!view) return false;
    const char* uri = webkit_web_view_get_uri(view);
    return uri && is_own_page_uri(uri);
}

void ShellRuntime::deliver_event(const std::string& event, const std::string& json_payload) {
    // Events are dropped, not queued, unless the view shows the application's page.
    if (!view_shows_own_page()) return;
    std::string script = event_dispatch_script(event, json_payload);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void ShellRuntime::report(RunEventKind kind) {
    // Nothing is reported until run stores the callback and build creates the handle. Exceptions
    // are caught so that none unwinds through GTK's C signal handlers, such as on_window_destroy.
    if (!on_event || !handle) return;
    try {
        on_event(*handle, RunEvent{kind});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamsel: the run-event callback failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tamsel: the run-event callback failed\n");
    }
}

namespace {

// The chmod afterwards forces 0700 on the last folder even when it already existed with another
// mode; parent folders keep theirs.
Status make_private_dir(const std::filesystem::path& dir) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        return fail("cannot create the folder " + dir.string() + ": " + std::strerror(errno));
    }
    if (::chmod(dir.c_str(), 0700) != 0) {
        return fail("cannot restrict the folder " + dir.string() + ": " + std::strerror(errno));
    }
    return ok_status();
}

// Runs later from the main loop, not inside the signal handler itself. G_SOURCE_CONTINUE keeps it
// installed, so a signal arriving after the window is gone quits the loop directly.
gboolean on_exit_signal(gpointer data) {
    auto& rt = *static_cast<ShellRuntime*>(data);
    if (rt.window) gtk_widget_destroy(rt.window);  // reports the exit request and ends the loop
    else gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

class ShellApp final : public App {
public:
    explicit ShellApp(std::unique_ptr<ShellRuntime> rt) : rt_(std::move(rt)) {}

    // The callback is stored before anything can report, and the window exists before ready is
    // reported.
    [[noreturn]] void run(RunCallback on_event) override {
        ShellRuntime& rt = *rt_;
        rt.on_event = std::move(on_event);
        // Handled from the first moment the window can be seen; acted on once the loop runs.
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_exit_signal, &rt);
        create_main_window(rt);
        rt.report(RunEventKind::ready);
        gtk_main();
        rt.report(RunEventKind::exit);
        // Background tasks may still be running, some blocked on a transfer:
        // the process ends without joining them or unwinding under them.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }

private:
    std::unique_ptr<ShellRuntime> rt_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Builder

struct Builder::Impl {
    SharedState state;
    std::vector<Component> components;
    // Claims nothing, so without invoke_handler every application command is answered as not
    // found.
    CommandHandler handler = [](CommandMessage) { return false; };
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

SharedState& Builder::state() { return impl_->state; }

void Builder::duplicate_state(const char* type) {
    std::fprintf(stderr, "tamsel: shared state of type %s is registered twice\n", type);
    // stderr is flushed by hand because _exit does not flush it; status 101 ends the process at
    // once.
    std::fflush(stderr);
    ::_exit(101);
}

Builder& Builder::component(Component c) {
    // Duplicates are kept; build makes and initialises each entry in the order added.
    impl_->components.push_back(c);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    impl_->handler = std::move(handler);
    return *this;
}

// Consumes the builder. On failure, steps already taken, such as GTK initialisation and the
// created folders, are not undone.
Result<std::unique_ptr<App>> Builder::build(AppContext context) && {
    // Line buffering writes each stdout line as soon as it ends, even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    auto rt = std::make_unique<ShellRuntime>();
    rt->context = std::move(context);
    rt->state = std::move(impl_->state);
    rt->handler = std::move(impl_->handler);
    // Set before install_automation and create_main_window, which both read it.
    rt->automation = automation_requested(launch_arguments());
    if (!rt->context.assets) return fail("the application context holds no page");

    const Identity& identity = rt->context.config.identity;
    g_set_prgname(identity.executable_name.c_str());
    g_set_application_name(identity.product_name.c_str());
    // With null arguments GTK parses no command-line options, and a missing display gives an error
    // here instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot initialise GTK: no display could be opened");

    // The view's website data (local storage included) lives in the local
    // data folder, in a subfolder that the page's own file access is denied.
    rt->dirs = resolve_app_dirs(identity.identifier);
    std::filesystem::path data_dir = website_data_dir(rt->dirs);
    std::filesystem::path cache_dir = website_cache_dir(rt->dirs);
    for (const auto& dir : {data_dir, cache_dir}) {
        if (Status made = make_private_dir(dir); !made) return std::move(made).take_error();
    }
    GObjectPtr<WebKitWebsiteDataManager> data_manager = adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    rt->web_context = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    if (!rt->web_context) return fail("cannot create the web view's context");
    webkit_web_context_set_sandbox_enabled(rt->web_context.get(), TRUE);
    // A memory cache lets the page use the scripts its parser fetched ahead
    // instead of asking the scheme for each a second time.
    webkit_web_context_set_cache_model(rt->web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    // These are installed on the context before any view exists, since the view made in
    // create_main_window takes this context.
    install_scheme(*rt);
    install_downloads(*rt);
    install_automation(*rt);

    rt->content_manager = adopt(webkit_user_content_manager_new());
    // Must be set before install_channel, which injects it at document start.
    rt->page_script = injected_script(os_facts_json(collect_os_facts()));
    install_channel(*rt);
    // Made before the components, whose environments refer to it.
    rt->handle = std::make_unique<ShellAppHandle>(*rt);

    add_core_facilities(rt->facilities);
    ShellRuntime* runtime = rt.get();
    for (Component which : impl_->components) {
        std::unique_ptr<ShellComponent> component = make_component(which);
        if (!component) return fail("unknown shell component");
        ComponentEnv env{runtime->context, *runtime->handle, runtime->facilities, runtime->automation,
                         [runtime]() -> GtkWindow* { return runtime->window ? GTK_WINDOW(runtime->window) : nullptr; }};
        Status started = component->init(env);
        if (!started) {
            return fail("cannot initialise the " + std::string(component->name()) + " component: " + started.error());
        }
        rt->components.push_back(std::move(component));
    }
    return std::unique_ptr<App>(std::make_unique<ShellApp>(std::move(rt)));
}

}  // namespace tamsel::shell
