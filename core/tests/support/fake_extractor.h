#pragma once
// Stand-ins for the extractor program: small shell scripts that a test writes
// into a resource folder of its own, in the place where the app looks for
// `qv-extractor`. In a script, "$2" is the file name and standard input the
// document; `answer_ok_script` answers a valid extraction for any input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tamsel::testing {

// Writes `<resources>/extractor/qv-extractor` running `body` under /bin/sh and
// answers its path. Close-on-exec while it is written, so that no program
// started meanwhile by another thread keeps it open for writing.
inline std::filesystem::path write_fake_extractor(const std::filesystem::path& resources, const std::string& body,
                                                  mode_t mode = 0755) {
    const std::filesystem::path dir = resources / "extractor";
    std::filesystem::create_directories(dir);
    const std::filesystem::path program = dir / "qv-extractor";
    const std::string tmp = (dir / ".writing").string();
    const std::string text = "#!/bin/sh\n" + body + "\n";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::close(fd) != 0)
        throw std::runtime_error("cannot write the fake extractor");
    ::chmod(tmp.c_str(), mode);
    std::filesystem::rename(tmp, program);
    return program;
}

// A script body answering a valid extraction of the input under its name,
// with one text holding `text` (no quotes or backslashes in it).
inline std::string answer_ok_script(const std::string& text = "testo estratto") {
    return "sha=$(sha256sum | cut -c1-64)\n"
           "printf '{\"texts\":[{\"text\":\"" + text + "\"}],\"status\":\"ok\",\"sha256\":\"%s\",\"filename\":\"%s\"}' "
           "\"$sha\" \"$2\"";
}

}  // namespace tamsel::testing
