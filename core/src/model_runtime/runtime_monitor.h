#pragma once
// The monitor of one started server: drains its events, keeps its last
// output lines and records how it ended.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "process/child_process.h"

namespace tamsel::model_runtime {

// The last lines a server printed: at most 4, oldest first, each trimmed and
// at most 200 characters.
class RecentOutput {
public:
    static constexpr std::size_t kMaxLines = 4;
    static constexpr std::size_t kMaxChars = 200;

    // Output of either stream: decoded as UTF-8 (invalid sequences replaced),
    // split at "\n" (a "\r" before it dropped), trimmed, empty lines skipped.
    void add_output(std::string_view bytes);
    // An error notice of the process facility: kept as it is, even when empty.
    void add_notice(std::string_view text);

    const std::deque<std::string>& lines() const { return lines_; }

private:
    void keep(std::string_view line);
    std::deque<std::string> lines_;
};

// "code=Some(1), signal=None" and the like.
std::string end_reason(std::optional<int> exit_code, std::optional<int> signal);

// Runs until the process's events end, then records the end: it confirms a
// pending stop of this process, or records the server's own end in
// last_error ("llama-server terminato: " and the reason, then the last lines).
void monitor_runtime_events(AppHandle& app, std::shared_ptr<ProcessEvents> events, std::uint32_t pid);

}  // namespace tamsel::model_runtime
