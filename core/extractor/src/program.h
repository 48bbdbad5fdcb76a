#pragma once
// The command line of qv-extractor:
//   qv-extractor --filename NAME [--render-pdf-page --page N]
// The document comes on standard input; the answer, one JSON value, goes to
// standard output with exit status 0. A usage or internal failure exits
// non-zero with a short Italian message on standard error.
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct Request {
    std::string filename;
    std::optional<int> page;  // present for a page image
};

// The request, or the Italian usage message.
struct ParsedArgs {
    std::optional<Request> request;
    std::string error;
};
ParsedArgs parse_args(const std::vector<std::string>& args);

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDocument = 1;  // a page that cannot be drawn
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInternal = 3;

int run_program(int argc, char** argv);

}  // namespace qv
