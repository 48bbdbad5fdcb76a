// Benchmarks of the structured extraction's result cache, for the README's
// Performance section.
//
//   structured_bench [--answer-mib N] [--runs R] [--files N] [--workers W] [--workdir DIR]
//
// 1. A cache hit for an extraction answer of N MiB (default 20): the command
//    as the page calls it through the dispatcher (the document read and
//    hashed, the cached answer read and tested, the extraction registered,
//    the answer serialised for the page), against `cat` reading the same
//    cache file into a pipe; and the command's body called on the bench's
//    own thread, to tell the cost of fresh memory in a new task. Median of R
//    runs after one warm-up.
// 2. A re-index of N cached structured files (default 1,000): every file
//    extracted through the command, each a cache hit that is registered
//    (one record created and synchronised per file), one after another and
//    with W at once (default 4).
// Figures are medians of R runs; the bench never fails on a figure.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_stats.h"

#include "knowledge_registry/knowledge_registry.h"
#include "knowledge_structured/extraction_answer.h"
#include "knowledge_structured/result_cache.h"
#include "knowledge_structured/structured_commands.h"
#include "lib/dispatcher.h"
#include "lib/scope/granted_scope.h"
#include "support/test_app.h"
#include "util/sha256.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::seconds_since;
using namespace tamsel;

// Runs `cat file` with its output into a pipe that this process drains, as
// the page's side would receive it.
double time_cat(const fs::path& file) {
    int out[2];
    if (::pipe(out) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string path = file.string();
    char* argv[] = {const_cast<char*>("cat"), path.data(), nullptr};
    auto t = Clock::now();
    pid_t pid;
    int rc = posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::size_t total = 0;
    if (rc == 0) {
        char buf[1 << 16];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
        int status;
        ::waitpid(pid, &status, 0);
    }
    double s = seconds_since(t);
    ::close(out[0]);
    return total ? s : 0;
}

const char* kWords[] = {"Rossi", "Bianchi S.p.A.", "2024-03-05", "fattura", "12.50", "città", "trimestre",
                        "1.250,00", "Totale", "qualità", "consegna", "Via Roma 1", "€ 3.400", "perché"};

// A realistic extraction answer of about `bytes`: tables of rows of cells,
// with provenance, and a few texts.
std::string make_answer(const std::string& name, const std::string& sha, std::size_t bytes) {
    std::mt19937 rng(11);
    nlohmann::json tables = nlohmann::json::array();
    std::size_t size = 0;
    for (int t = 0; size < bytes; ++t) {
        nlohmann::json rows = nlohmann::json::array();
        for (int r = 0; r < 500 && size < bytes; ++r) {
            nlohmann::json row = nlohmann::json::array();
            for (int c = 0; c < 8; ++c) {
                std::string cell = kWords[rng() % std::size(kWords)];
                size += cell.size() + 3;
                row.push_back(std::move(cell));
            }
            rows.push_back(std::move(row));
        }
        tables.push_back({{"id", "sheet-" + std::to_string(t + 1)},
                          {"method", "xlsx_ooxml"},
                          {"header", true},
                          {"origin", {{"type", "sheet"}, {"sheet", "Foglio " + std::to_string(t + 1)}}},
                          {"rows", std::move(rows)},
                          {"issues", nlohmann::json::array()}});
    }
    nlohmann::json answer = {{"filename", name}, {"sha256", sha},           {"status", "ok"},
                             {"format", "xlsx"}, {"tables", std::move(tables)}, {"texts", nlohmann::json::array()},
                             {"issues", nlohmann::json::array()}};
    return answer.dump();
}

struct Setup {
    testing::TestApp app;
    std::shared_ptr<GrantedScope> scope = std::make_shared<GrantedScope>();
    fs::path docs;
    std::string root;

    explicit Setup(const fs::path& base) {
        docs = base / "docs";
        fs::create_directories(docs);
        app.app_dirs.local_data = base / "data";
        app.shared.manage(scope);
        (void)scope->allow_directory(docs, true);
        root = (app.app_dirs.local_data / "knowledge-cache").string();
        auto bound = knowledge_registry::bind_knowledge_source_folder(root, "k-bench", docs.string());
        if (!bound) std::fprintf(stderr, "bind: %s\n", bound.error().c_str());
    }

    // A document of `content` with a cached answer of about `answer_bytes`.
    std::string cached_document(const std::string& name, const std::string& content, std::size_t answer_bytes) {
        const fs::path path = docs / name;
        std::ofstream(path, std::ios::binary) << content;
        const std::string sha = sha256_hex(content);
        auto answer = knowledge_structured::parse_result_text(make_answer(name, sha, answer_bytes), name, sha);
        if (!answer) std::fprintf(stderr, "answer: %s\n", answer.error().c_str());
        else (void)knowledge_structured::persist_cache(knowledge_structured::cache_path(root, sha, name), *answer, name, sha);
        return path.string();
    }

    // The command through the dispatcher, as the page calls it; the size of
    // the answer handed to the page, or 0 on failure.
    std::size_t extract(const std::string& path) {
        auto resolver = std::make_shared<testing::RecordingResolver>();
        CommandMessage msg{"extract_structured_for_knowledge", {{"path", path}, {"sourceId", "k-bench"}}, &app, resolver};
        if (!dispatch_command(std::move(msg)) || !resolver->wait(std::chrono::minutes(2))) return 0;
        if (!resolver->ok()) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), resolver->text().c_str());
            return 0;
        }
        return resolver->text().size();
    }
};

void bench_cache_hit(const fs::path& work, std::size_t answer_mib, int runs) {
    Setup s(work / "hit");
    std::mt19937 rng(3);
    std::string content(4 << 20, '\0');
    for (char& c : content) c = static_cast<char>(rng());
    const std::string path = s.cached_document("registro-vendite.xlsx", content, answer_mib << 20);
    const fs::path entry = knowledge_structured::cache_path(s.root, sha256_hex(content), "registro-vendite.xlsx");
    std::printf("Cache hit: a %.1f MiB answer for a %.1f MiB document\n", fs::file_size(entry) / 1048576.0,
                content.size() / 1048576.0);

    std::vector<double> hit, own, cat;
    std::size_t answered = 0;
    for (int r = 0; r <= runs; ++r) {
        auto t = Clock::now();
        answered = s.extract(path);
        double a = seconds_since(t);
        s.app.join_tasks();
        // The same body on this thread, whose freed memory the allocator
        // hands out again: no fresh pages to fault in.
        t = Clock::now();
        auto same = knowledge_structured::extract_structured_for_knowledge(s.app, fs::path(), path, "k-bench");
        double c = same ? seconds_since(t) : 0;
        double b = time_cat(entry);
        if (r > 0) {  // the first pass warms the page cache
            hit.push_back(a);
            own.push_back(c);
            cat.push_back(b);
        }
    }
    double a = median(hit), c = median(own), b = median(cat);
    std::printf("  command (read, test, register, answer): %8.1f ms  (%.1f MiB answered)\n", a * 1e3,
                answered / 1048576.0);
    std::printf("  the same body on the bench's thread:    %8.1f ms\n", c * 1e3);
    std::printf("  cat of the cache file into a pipe:      %8.1f ms\n", b * 1e3);
    std::printf("  ratio: %.1fx the time of cat (%.1fx on the bench's thread)\n", b > 0 ? a / b : 0.0,
                b > 0 ? c / b : 0.0);
}

void bench_reindex(const fs::path& work, int files, int workers, int runs) {
    Setup s(work / "reindex");
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i)
        paths.push_back(s.cached_document("tabella-" + std::to_string(i) + (i % 3 ? ".csv" : ".pdf"),
                                          "documento " + std::to_string(i) + std::string(20'000, 'x'), 20'000));
    std::printf("Re-index of %d cached structured files (answers of about 20 KiB)\n", files);

    for (int width : {1, workers}) {
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            std::atomic<int> next{0}, failed{0};
            auto t = Clock::now();
            std::vector<std::thread> pool;
            for (int w = 0; w < width; ++w)
                pool.emplace_back([&] {
                    for (int i; (i = next++) < files;)
                        if (!s.extract(paths[static_cast<std::size_t>(i)])) ++failed;
                });
            for (auto& p : pool) p.join();
            times.push_back(seconds_since(t));
            s.app.join_tasks();
            if (failed) std::fprintf(stderr, "  %d extractions failed\n", failed.load());
        }
        double m = median(times);
        std::printf("  %d at once: %8.2f s  (%.2f ms per file)\n", width, m, m * 1e3 / files);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, files = 1000, workers = 4;
    std::size_t answer_mib = 20;
    fs::path work;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--runs") runs = std::stoi(value);
        else if (flag == "--files") files = std::stoi(value);
        else if (flag == "--workers") workers = std::stoi(value);
        else if (flag == "--answer-mib") answer_mib = std::stoul(value);
        else if (flag == "--workdir") work = value;
    }
    bool own_work = work.empty();
    if (own_work) {
        std::string tmpl = (fs::temp_directory_path() / "tamsel-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return 1;
        work = tmpl;
    }
    bench_cache_hit(work, answer_mib, runs);
    bench_reindex(work, files, workers, runs);
    if (own_work) fs::remove_all(work);
    return 0;
}
