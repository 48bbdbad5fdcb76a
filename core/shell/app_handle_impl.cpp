#include "app_handle_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "gobject_ptr.h"
#include "main_queue.h"
#include "shell_runtime.h"

namespace tamsel::shell {

namespace {

using OpenDone = std::function<void(std::optional<std::string>)>;

// Test aid: when the process was started with --automation and
// TAMSEL_TEST_OPENER_LOG names a file, the opener appends each address and a
// newline to that file instead of launching anything, so that end-to-end
// tests can see what would have been opened.
std::optional<std::string> test_opener_log(bool automation) {
    if (!automation) return std::nullopt;
    const char* path = std::getenv("TAMSEL_TEST_OPENER_LOG");
    if (!path || !*path) return std::nullopt;
    return std::string(path);
}

std::optional<std::string> append_line(const std::string& path, const std::string& line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return std::string("cannot open the opener log: ") + std::strerror(errno);
    std::string text = line + "\n";
    ssize_t written = ::write(fd, text.data(), text.size());
    int saved = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(text.size())) {
        return std::string("cannot write the opener log: ") + std::strerror(saved);
    }
    return std::nullopt;
}

void launch_finished(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<OpenDone> done(static_cast<OpenDone*>(data));
    ErrorSlot error;
    if (g_app_info_launch_default_for_uri_finish(result, error.out())) (*done)(std::nullopt);
    else (*done)(std::string(error.message()));
}

}  // namespace

void SystemOpener::open_url(const std::string& url, OpenDone done) {
    post_to_main([this, url, done = std::move(done)]() mutable { start(url, std::move(done)); });
}

void SystemOpener::start(const std::string& url, OpenDone done) const {
    if (auto log = test_opener_log(automation_)) {
        done(append_line(*log, url));
        return;
    }
    GObjectPtr<GAppLaunchContext> launch;
    if (GdkDisplay* display = gdk_display_get_default()) {
        launch.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
    }
    g_app_info_launch_default_for_uri_async(url.c_str(), launch.get(), nullptr, launch_finished,
                                            new OpenDone(std::move(done)));
}

void PageEvents::emit_all(const std::string& event, const std::string& json_payload) {
    post_to_main([&rt = rt_, event, json_payload] { rt.deliver_event(event, json_payload); });
}

namespace {

std::vector<WorkerPool::Lane> pool_lanes() {
    std::vector<WorkerPool::Lane> lanes;
    for (const TaskLaneSize& item : kTaskLanes) lanes.push_back({std::string(item.name), item.threads});
    return lanes;
}

}  // namespace

ShellAppHandle::ShellAppHandle(ShellRuntime& rt)
    : rt_(rt), opener_(rt.automation), events_(rt), pool_(pool_lanes()) {}

SharedState& ShellAppHandle::state() { return rt_.state; }

const AppDirs& ShellAppHandle::dirs() const { return rt_.dirs; }

void ShellAppHandle::spawn(std::function<void()> task) { spawn(TaskLane::general, std::move(task)); }

void ShellAppHandle::spawn(TaskLane lane, std::function<void()> task) {
    // A task refused for want of a thread is dropped with what it holds: a
    // pending answer then reaches the page as an error.
    pool_.submit(static_cast<std::size_t>(lane), std::move(task));
}

void ShellAppHandle::on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

}  // namespace tamsel::shell
