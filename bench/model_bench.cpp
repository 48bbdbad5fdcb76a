// Model file benchmark: the digest of a model file against `sha256sum`, and the verified
// download from an HTTPS server on loopback against `curl` fetching the same file to disk.
//
//   model_bench [--size BYTES] [--runs N] [--dir FOLDER]
//
// Makes one file of BYTES (default 2 GB) of pseudo-random bytes in a fresh folder under FOLDER
// (default the system's temporary folder), reads it once so that every run finds it in the page
// cache, then runs each contender N times (default 5) in turn and prints the median time and
// throughput of each with the ratios. The download serves the file from memory-resident pages
// over TLS 1.3 on 127.0.0.1; the app's download writes, hashes as the bytes stream in, flushes
// and syncs the file before its rename, as every install does; curl is timed alone, and then
// followed by `sync` and by `sha256sum` of what it wrote, the two ways to get the same
// guarantees after the fact. Prints figures; never fails on them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "model_manager/catalogue.h"
#include "model_manager/download_settings.h"
#include "model_manager/model_download.h"
#include "model_manager/model_files.h"
#include "support/loopback_server.h"
#include "support/temp_tree.h"
#include "support/test_app.h"
#include "support/test_tls.h"
#include "util/sha256.h"

namespace {

using Clock = std::chrono::steady_clock;
using tamsel::testing::Connection;
using tamsel::testing::LoopbackServer;
using tamsel::testing::ServerRequest;

struct Options {
    std::uint64_t size = 2'000'000'000;
    int runs = 5;
    std::filesystem::path dir = std::filesystem::temp_directory_path();
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--size") o.size = std::stoull(next());
        else if (arg == "--runs") o.runs = std::max(1, std::stoi(next()));
        else if (arg == "--dir") o.dir = next();
        else {
            std::fprintf(stderr, "usage: model_bench [--size BYTES] [--runs N] [--dir FOLDER]\n");
            std::exit(2);
        }
    }
    return o;
}

// Runs a program with its output discarded; true when it exits with status 0.
bool run_program(const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_test_file(const std::filesystem::path& path, std::uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, block.size() * 8));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("write failed");
        done += n;
    }
    ::fsync(fd);
    ::close(fd);
}

struct Figure {
    std::string name;
    std::vector<double> seconds;
    double median() const {
        auto s = seconds;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

double timed(const std::function<void()>& fn) {
    auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* title, const std::vector<Figure>& figures, std::uint64_t size) {
    std::printf("\n%s (%.2f GB, median of %zu runs)\n", title, size / 1e9, figures[0].seconds.size());
    const double base = figures[0].median();
    for (const Figure& f : figures) {
        const double m = f.median();
        std::printf("  %-44s %7.3f s  %7.1f MB/s  %5.2fx\n", f.name.c_str(), m, size / m / 1e6, base / m);
    }
}

// Serves the file at every path, from the page cache, with its length.
void serve_file(const std::filesystem::path& file, std::uint64_t size, Connection& c) {
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n"))
        return;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0 || !c.send(std::string_view(buf.data(), static_cast<std::size_t>(n)))) break;
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tamsel;
    const Options options = parse(argc, argv);
    std::error_code ec;
    std::filesystem::create_directories(options.dir, ec);
    std::string tmpl = (options.dir / "tamsel-model-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root = tmpl;
    struct Cleanup {
        std::filesystem::path root;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        }
    } cleanup{root};

    const std::filesystem::path file = root / "model.gguf";
    std::printf("Writing %.2f GB to %s ...\n", options.size / 1e9, file.c_str());
    write_test_file(file, options.size);
    auto digest = model_manager::calculate_sha256(file);  // also brings the file into the page cache
    if (!digest) {
        std::fprintf(stderr, "%s\n", digest.error().c_str());
        return 1;
    }

    // --- digest ----------------------------------------------------------------------------
    Figure sha_app{"calculate_sha256", {}}, sha_tool{"sha256sum", {}};
    for (int i = 0; i < options.runs; ++i) {
        sha_tool.seconds.push_back(timed([&] { run_program({"sha256sum", file.string()}); }));
        sha_app.seconds.push_back(timed([&] {
            if (model_manager::calculate_sha256(file).value() != *digest) std::abort();
        }));
    }
    report("SHA-256 of the file", {sha_tool, sha_app}, options.size);

    // --- download ---------------------------------------------------------------------------
    testing::TestTls tls(root / "cert.pem");
    LoopbackServer server(
        "127.0.0.1", [&](const ServerRequest&, Connection& c) { serve_file(file, options.size, c); },
        0, tls.server_streams());
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/model.gguf";
    const std::vector<CatalogueModel> models{{"bench", "Bench", "bench.gguf", url, *digest, options.size}};
    model_manager::testing::CatalogueOverride catalogue(models);
    model_manager::DownloadSettings trusted;
    trusted.ca_file = tls.cert_file().string();
    model_manager::testing::DownloadSettingsOverride settings(trusted);
    testing::TestApp app;
    app.app_dirs.local_data = root / "data";
    const std::filesystem::path installed = root / "data/models/bench.gguf";
    const std::filesystem::path fetched = root / "curl.gguf";
    const std::vector<std::string> curl{"curl", "--silent", "--fail", "--cacert", tls.cert_file().string(),
                                        "--output", fetched.string(), url};

    Figure dl_curl{"curl to disk", {}}, dl_curl_sync{"curl to disk, then sync", {}},
        dl_curl_sha{"curl to disk, then sha256sum", {}}, dl_app{"install (digest while streaming, fsync)", {}};
    for (int i = 0; i < options.runs; ++i) {
        std::filesystem::remove(fetched, ec);
        run_program({"sync"});
        dl_curl.seconds.push_back(timed([&] {
            if (!run_program(curl)) std::abort();
        }));
        std::filesystem::remove(fetched, ec);
        run_program({"sync"});
        dl_curl_sync.seconds.push_back(timed([&] {
            if (!run_program(curl) || !run_program({"sync"})) std::abort();
        }));
        std::filesystem::remove(fetched, ec);
        run_program({"sync"});
        dl_curl_sha.seconds.push_back(timed([&] {
            if (!run_program(curl) || !run_program({"sha256sum", fetched.string()})) std::abort();
        }));
        std::filesystem::remove(fetched, ec);
        std::filesystem::remove(installed, ec);
        run_program({"sync"});
        dl_app.seconds.push_back(timed([&] {
            auto r = model_manager::install_managed_model(app, "bench");
            if (!r) {
                std::fprintf(stderr, "install: %s\n", r.error().c_str());
                std::abort();
            }
        }));
    }
    report("Download over HTTPS on loopback", {dl_curl, dl_curl_sync, dl_curl_sha, dl_app}, options.size);
    return 0;
}
