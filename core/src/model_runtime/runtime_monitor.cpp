/*
 * Follows one server until its event stream ends. Output and error notices feed a RecentOutput
 * that keeps the last lines. The end is then recorded in the shared state under the mutex. A
 * termination event supplies the exit code and signal, and a stream that closes without one
 * reports the closed channel. Only state belonging to the monitored process id is changed, so a
 * newer server is left alone.
 */
#include "model_runtime/runtime_monitor.h"

#include "model_runtime/managed_runtime.h"
#include "util/unicode_space.h"
#include "util/utf8_lossy.h"

namespace tamsel::model_runtime {
namespace {

// The first `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    // Each step takes one lead byte and then its continuation bytes (10xxxxxx), so a character is
    // never cut in half; "è" is two bytes but counts once.
    for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

std::string optional_number(std::optional<int> n) {
    return n ? "Some(" + std::to_string(*n) + ")" : std::string("None");
}

}  // namespace

void RecentOutput::keep(std::string_view line) {
    lines_.emplace_back(first_chars(line, kMaxChars));
    while (lines_.size() > kMaxLines) lines_.pop_front();
}

void RecentOutput::add_output(std::string_view bytes) {
    std::string text = utf8_lossy(bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        // The carriage return is dropped only from a line that ends in a newline.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view trimmed = trim_unicode_whitespace(line);
        if (!trimmed.empty()) keep(trimmed);
    }
}

void RecentOutput::add_notice(std::string_view text) { keep(utf8_lossy(text)); }

std::string end_reason(std::optional<int> exit_code, std::optional<int> signal) {
    return "code=" + optional_number(exit_code) + ", signal=" + optional_number(signal);
}

void monitor_runtime_events(AppHandle& app, std::shared_ptr<ProcessEvents> events, std::uint32_t pid) {
    RecentOutput recent;
    std::string reason = "canale eventi chiuso";
    bool terminated = false;
    while (auto event = events->receive()) {
        if (event->kind == ProcessEvent::Kind::terminated) {
            reason = end_reason(event->exit_code, event->signal);
            terminated = true;
            break;
        }
        if (event->kind == ProcessEvent::Kind::error) recent.add_notice(event->data);
        else recent.add_output(event->data);
    }

    std::string ended = "llama-server terminato: " + reason;
    if (!recent.lines().empty()) {
        ended += ". Log: ";
        for (std::size_t i = 0; i < recent.lines().size(); ++i) ended += (i ? " | " : "") + recent.lines()[i];
    }
    std::shared_ptr<ChildProcess> released;  // let go after the lock: releasing closes its input
    app.state().get<ManagedRuntime>().with([&](ProcessState& s) {
        // A pending stop is confirmed only by a real termination of that id; a closed channel
        // leaves it pending.
        if (s.stopping_pid == pid && terminated) {
            s.stopping_pid.reset();
            s.stop_error.reset();
            s.last_error.reset();
            s.expected_alias.reset();
            s.verified_model_id.reset();
            s.verified_model_name.reset();
        }
        // The server ended while still held, and its end text becomes last_error for the readiness
        // wait.
        if (s.child && s.child->pid() == pid) {
            s.last_error = ended;
            released = std::move(s.child);
            s.child.reset();
            s.expected_alias.reset();
            s.verified_model_id.reset();
            s.verified_model_name.reset();
        }
    });
}

}  // namespace tamsel::model_runtime
