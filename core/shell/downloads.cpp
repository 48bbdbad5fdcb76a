// Downloads of the view: a file that the page itself offers (download_policy.h)
// is saved where the user chooses in the system's save dialog; every other
// download is cancelled as it starts. The page hears nothing new: it has
// already told the user that the file is offered. What goes wrong while
// saving is shown in a message dialog of the shell, so that a file that was
// not written never passes for saved.
//
// One SaveJob follows each accepted download, on the main thread:
//   decide-destination  the save dialog (or its test seam) chooses the file;
//                       the engine then writes a temporary file beside it
//   failed              remembered; a cancel of ours shows nothing
//   finished            the temporary file is published at the chosen path
//                       by a worker (flush and rename), or removed
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "download_policy.h"
#include "gobject_ptr.h"
#include "main_queue.h"
#include "shell_runtime.h"
#include "util/utf8_lossy.h"

namespace tamsel::shell {

namespace {

// Lives as long as the process, like the runtime.
struct Downloads {
    ShellRuntime& rt;
    std::optional<SavePick> pick;  // the test seam's answer, when it stands in for the dialog
};

struct SaveJob {
    Downloads* downloads = nullptr;
    GObjectPtr<WebKitDownload> download;
    GObjectPtr<GtkFileChooserNative> chooser;
    std::string proposed_name;
    std::optional<std::filesystem::path> target;
    std::optional<std::filesystem::path> temporary;
    std::optional<std::string> error;  // the engine's failure, other than our own cancel
    bool cancelled = false;
};

GtkWindow* main_window(ShellRuntime& rt) { return rt.window ? GTK_WINDOW(rt.window) : nullptr; }

void show_save_error(ShellRuntime& rt, const std::string& detail) {
    auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog = gtk_message_dialog_new(main_window(rt), flags, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               "Il file non è stato salvato");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void cancel(SaveJob& job) {
    job.cancelled = true;
    webkit_download_cancel(job.download.get());
}

// The user (or the seam) chose `target`: the engine writes beside it.
void save_to(SaveJob& job, std::filesystem::path target) {
    job.temporary = temporary_beside(target);
    job.target = std::move(target);
    webkit_download_set_allow_overwrite(job.download.get(), FALSE);
    webkit_download_set_destination(job.download.get(), job.temporary->c_str());
}

void on_chooser_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto& job = *static_cast<SaveJob*>(data);
    GObjectPtr<GtkFileChooserNative> chooser = std::move(job.chooser);
    g_signal_handlers_disconnect_by_data(native, data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)));
        if (name) chosen = std::filesystem::path(name.get());
    }
    gtk_native_dialog_destroy(native);
    // The last reference goes once this signal has returned.
    post_to_main([chooser = std::shared_ptr<GtkFileChooserNative>(chooser.release(), GObjectUnref{})] {});
    if (chosen) save_to(job, std::move(*chosen));
    else cancel(job);
}

void ask_where(SaveJob& job) {
    ShellRuntime& rt = job.downloads->rt;
    job.chooser = adopt(gtk_file_chooser_native_new("Salva file", main_window(rt), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                    "_Salva", "_Annulla"));
    auto* chooser = GTK_FILE_CHOOSER(job.chooser.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(job.chooser.get()), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::filesystem::path folder =
        proposed_save_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, job.proposed_name.c_str());
    g_signal_connect(job.chooser.get(), "response", G_CALLBACK(on_chooser_response), &job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(job.chooser.get()));
}

gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
    auto& job = *static_cast<SaveJob*>(data);
    job.proposed_name = proposed_file_name(suggested ? suggested : "");
    const std::optional<SavePick>& pick = job.downloads->pick;
    if (!pick) ask_where(job);
    else if (pick->path) save_to(job, seam_save_target(*pick->path, job.proposed_name));
    else cancel(job);
    return TRUE;  // the destination is set now or once the dialog answers
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto& job = *static_cast<SaveJob*>(data);
    if (job.cancelled) return;
    job.error = error && error->message ? utf8_lossy(error->message) : std::string("errore sconosciuto");
}

void on_finished(WebKitDownload*, gpointer data) {
    std::unique_ptr<SaveJob> job(static_cast<SaveJob*>(data));
    g_signal_handlers_disconnect_by_data(job->download.get(), data);
    // A chooser still open (the download failed meanwhile) answers nothing more.
    if (job->chooser) {
        g_signal_handlers_disconnect_by_data(job->chooser.get(), data);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(job->chooser.get()));
    }
    ShellRuntime& rt = job->downloads->rt;
    if (job->cancelled || job->error || !job->target) {
        std::error_code ignored;
        if (job->temporary) std::filesystem::remove(*job->temporary, ignored);
        if (job->error) {
            std::string where = job->target ? utf8_lossy(job->target->string()) : job->proposed_name;
            show_save_error(rt, "Impossibile salvare " + where + ": " + *job->error);
        }
        return;
    }
    rt.handle->spawn([&rt, temporary = *job->temporary, target = *job->target] {
        Status published = publish_saved_file(temporary, target);
        if (!published) post_to_main([&rt, error = published.error()] { show_save_error(rt, error); });
    });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* downloads = static_cast<Downloads*>(data);
    ShellRuntime& rt = downloads->rt;
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    bool ours = rt.view && webkit_download_get_web_view(download) == rt.view && rt.view_shows_own_page() && uri &&
                is_page_made_address(uri);
    if (!ours) {
        // The page never downloads anything else into the user's folders.
        webkit_download_cancel(download);
        return;
    }
    auto* job = new SaveJob;
    job->downloads = downloads;
    job->download = retain(download);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
}

}  // namespace

void install_downloads(ShellRuntime& rt) {
    // Never freed: the process ends without unwinding (shell_runtime.h).
    auto* downloads = new Downloads{rt, save_test_pick(rt.automation, std::getenv(kSavePickVariable))};
    g_signal_connect(rt.web_context.get(), "download-started", G_CALLBACK(on_download_started), downloads);
}

}  // namespace tamsel::shell
