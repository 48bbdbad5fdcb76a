#pragma once
// Cuts a stream of output into whole lines, so that a line, and so a UTF-8
// sequence, never reaches a reader in two pieces.
#include <cstddef>
#include <string>
#include <string_view>

namespace tamsel {

class OutputLines {
public:
    // A line longer than `max_line` bytes keeps its first `max_line` bytes
    // (cut back to a whole UTF-8 sequence); the rest of it is dropped.
    explicit OutputLines(std::size_t max_line = 64 * 1024) : max_line_(max_line) {}

    // Takes the next bytes; answers the lines that they complete, each with
    // its "\n", or nothing.
    std::string feed(std::string_view bytes);
    // The unfinished last line, once the stream has ended (no "\n" added).
    std::string finish();

private:
    void take(std::string_view part);

    std::size_t max_line_;
    std::string pending_;
    bool full_ = false;
};

}  // namespace tamsel
