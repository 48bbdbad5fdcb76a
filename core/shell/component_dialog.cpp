// The dialog component: the page's open dialog ("plugin:dialog|open"), used
// for the folder dialog of the knowledge sources. The dialog is the system's
// file chooser, modal to the main window and never blocking the event loop:
// the page's promise is answered when the chooser responds. A choice is
// granted in the granted-folder scope (recursively or flat, as the page asked)
// before the answer, so the page can read it at once; scope persistence then
// keeps the grant across restarts. Cancelling answers null. A choice whose
// path is not valid UTF-8 is refused before anything is granted
// (granted_scope.h): the page could only be handed a lossy copy of it.
#include <cstdlib>
#include <memory>

#include "component.h"
#include "facility_args.h"
#include "gobject_ptr.h"
#include "lib/scope/granted_scope.h"
#include "main_queue.h"
#include "util/utf8_lossy.h"

namespace tamsel::shell {

namespace {

constexpr const char* kAlreadyOpenError = "Una finestra di selezione è già aperta";

// Grants the choice off the main thread (a grant rewrites the state file) and
// answers the page with the chosen path, or null when nothing was chosen.
void answer_choice(AppHandle& app, std::shared_ptr<Resolver> resolver, const DialogRequest& request,
                   std::optional<std::string> chosen) {
    if (!chosen) {
        resolver->resolve("null");
        return;
    }
    app.spawn([&app, resolver, request, path = std::move(*chosen)] {
        GrantedScope* scope = app.state().try_get<GrantedScope>();
        if (!scope) {
            resolver->reject("Accesso ai file non disponibile");
            return;
        }
        Status granted = request.directory ? scope->allow_directory(path, request.recursive) : scope->allow_file(path);
        if (!granted) {
            const char* what = request.directory ? "la cartella " : "il file ";
            // Shown, never used as a path: bytes that are not UTF-8 show as U+FFFD.
            resolver->reject("Impossibile autorizzare " + std::string(what) + utf8_lossy(path) + ": " +
                             granted.error());
            return;
        }
        resolve_json(*resolver, nlohmann::json(path));
    });
}

// The one chooser that may be open at a time (main thread only).
class DialogState {
public:
    DialogState(AppHandle& app, std::function<GtkWindow*()> main_window)
        : app_(app), main_window_(std::move(main_window)) {}

    bool busy() const { return chooser_ != nullptr; }

    void open(std::shared_ptr<Resolver> resolver, const DialogRequest& request) {
        GtkWindow* parent = main_window_();
        GtkFileChooserAction action =
            request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        const char* title = request.title ? request.title->c_str() : nullptr;
        chooser_ = adopt(gtk_file_chooser_native_new(title, parent, action,
                                                     request.directory ? "_Seleziona" : "_Apri", "_Annulla"));
        GtkNativeDialog* native = GTK_NATIVE_DIALOG(chooser_.get());
        gtk_native_dialog_set_modal(native, TRUE);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser_.get()), FALSE);
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser_.get()), TRUE);
        resolver_ = std::move(resolver);
        request_ = request;
        g_signal_connect(chooser_.get(), "response", G_CALLBACK(on_response), this);
        // A chooser destroyed without a response (its window gone) still answers.
        if (parent) {
            parent_ = retain(parent);
            parent_destroyed_ = g_signal_connect(parent, "destroy", G_CALLBACK(on_parent_destroyed), this);
        }
        gtk_native_dialog_show(native);
    }

private:
    static void on_response(GtkNativeDialog* native, gint response, gpointer data) {
        auto* self = static_cast<DialogState*>(data);
        std::optional<std::string> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)));
            if (name) chosen = std::string(name.get());
        }
        self->finish(std::move(chosen));
    }

    static void on_parent_destroyed(GtkWidget*, gpointer data) {
        static_cast<DialogState*>(data)->finish(std::nullopt);
    }

    // Closes the chooser and answers; a chooser that is already closed is left alone.
    void finish(std::optional<std::string> chosen) {
        if (!chooser_) return;
        GObjectPtr<GtkFileChooserNative> chooser = std::move(chooser_);
        std::shared_ptr<Resolver> resolver = std::move(resolver_);
        if (parent_) {
            g_signal_handler_disconnect(parent_.get(), parent_destroyed_);
            parent_.reset();
        }
        g_signal_handlers_disconnect_by_data(chooser.get(), this);
        // Emits no further response; the last reference goes once this signal has returned.
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
        post_to_main([chooser = std::shared_ptr<GtkFileChooserNative>(chooser.release(), GObjectUnref{})] {});
        answer_choice(app_, std::move(resolver), request_, std::move(chosen));
    }

    AppHandle& app_;
    std::function<GtkWindow*()> main_window_;
    GObjectPtr<GtkFileChooserNative> chooser_;
    std::shared_ptr<Resolver> resolver_;
    DialogRequest request_;
    GObjectPtr<GtkWindow> parent_;
    gulong parent_destroyed_ = 0;
};

class DialogComponent final : public ShellComponent {
public:
    std::string_view name() const override { return "dialog"; }

    Status init(ComponentEnv& env) override {
        std::optional<DialogPick> pick = dialog_test_pick(env.automation, std::getenv(kDialogPickVariable));
        auto state = std::make_shared<DialogState>(env.app, env.main_window);
        bool added = env.facilities.add("dialog", [state, pick](FacilityCall call) {
            if (call.operation != "open") {
                refuse_all_operations()(std::move(call));
                return;
            }
            auto request = dialog_request_from_args(call.command, call.args);
            if (!request) {
                call.resolver->reject(request.error());
                return;
            }
            if (pick) {
                answer_choice(*call.app, call.resolver, *request, pick->path);
                return;
            }
            if (state->busy()) {
                call.resolver->reject(kAlreadyOpenError);
                return;
            }
            state->open(call.resolver, *request);
        });
        if (!added) return fail("the dialog facility is registered twice");
        return ok_status();
    }
};

}  // namespace

std::unique_ptr<ShellComponent> make_dialog_component() { return std::make_unique<DialogComponent>(); }

}  // namespace tamsel::shell
