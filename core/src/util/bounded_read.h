#pragma once
// Reading a whole file with a size limit applied twice: to the size that the
// file system reports, and again to the bytes actually read (which stop one
// byte past the limit, so a file that grows cannot make the read unbounded).
// The file is opened without blocking (a FIFO swapped in cannot hang the
// reader) and, unless asked otherwise, without following a final symbolic link.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamsel {

struct BoundedRead {
    enum class Outcome {
        ok,
        open_failed,         // error_number set
        status_failed,       // fstat of the open file; error_number set
        not_regular,         // a folder, device, FIFO, socket...
        too_large_reported,  // the reported size is over the limit; nothing read
        read_failed,         // error_number set
        too_large_read,      // more than the limit came (the file grew)
    };
    Outcome outcome = Outcome::ok;
    int error_number = 0;
    std::string bytes;  // what was read (ok and too_large_read)
    struct stat status {};  // fstat of the file read (from not_regular on)

    bool ok() const { return outcome == Outcome::ok; }
};

enum class FinalLink { refuse, follow };

BoundedRead read_regular_file_bounded(std::string_view path, std::uint64_t limit,
                                      FinalLink final_link = FinalLink::refuse);

// The message of each way a bounded read can fail. The three that carry an
// error number are prefixes, followed by the system's text.
struct BoundedReadMessages {
    std::string_view open_failed;
    std::string_view status_failed;
    std::string_view not_regular;
    std::string_view too_large_reported;
    std::string_view read_failed;
    std::string_view too_large_read;
};

// The same read, answering the bytes or the matching message; `status`, when
// given, receives the fstat of the file that was read.
Result<std::string> read_regular_file_bounded(std::string_view path, std::uint64_t limit,
                                              const BoundedReadMessages& messages,
                                              FinalLink final_link = FinalLink::refuse,
                                              struct stat* status = nullptr);

}  // namespace tamsel
