// Benchmarks of the knowledge store, for the README's Performance section.
//
//   knowledge_bench [--docs N] [--runs R] [--records N,...] [--imports N] [--workdir DIR]
//   knowledge_bench --extract FILE      (one extraction, the text on stdout)
//
// 1. DOCX extraction throughput on a generated corpus of N documents (small,
//    medium and large, with and without tables), against Debian's docx2txt
//    on the same files: in this process, and one process per file for both
//    (docx2txt is a program run once per document). It also reports on how
//    many documents both give the same text, white space aside.
// 2. The recovery listing of a bound folder with N cached documents each
//    (every record read, every cached text verified), warm page cache: the
//    first listing is not counted.
// 3. One import with 1,000 registered documents: an unchanged document whose
//    cached text is reused (each document of a re-index at start-up), and the
//    registration of a new one; medians of N imports each.
// Figures are medians of R runs. The bench never fails on a figure.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "docx_extract/docx_extract.h"
#include "knowledge_cache/knowledge_cache.h"
#include "knowledge_import/knowledge_import.h"
#include "knowledge_recovery/knowledge_recovery.h"
#include "knowledge_registry/knowledge_registry.h"
#include "support/docx_fixture.h"
#include "util/sha256.h"
#include "util/uuid.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tamsel;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program and answers its standard output; empty on failure.
std::string run_capture(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (rc == 0) {
        char buf[65536];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        int status;
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    return text;
}

// The text without its white space: the two programs lay out paragraphs, rows
// and cells differently, but must keep the same characters in the same order.
std::string without_space(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// ---- the corpus --------------------------------------------------------------

const char* kWords[] = {"contratto", "fornitura", "città",  "perché",   "qualità", "relazione", "trimestre",
                        "fattura",   "importo",   "cliente", "società", "verifica", "caffè",     "scadenza",
                        "analisi",   "documento", "archivio", "sezione", "articolo", "più",       "è"};

std::string sentence(std::mt19937& rng, int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
        if (i) s += ' ';
        s += kWords[rng() % std::size(kWords)];
    }
    return s + ".";
}

std::string make_document(std::mt19937& rng, int paragraphs, bool table) {
    std::string body;
    for (int p = 0; p < paragraphs; ++p) {
        body += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" +
                sentence(rng, 4) + " </w:t></w:r><w:r><w:t>" + sentence(rng, 8 + static_cast<int>(rng() % 30)) +
                "</w:t></w:r></w:p>";
        if (table && p % 40 == 20) {
            body += "<w:tbl>";
            for (int r = 0; r < 6; ++r) {
                body += "<w:tr>";
                for (int c = 0; c < 4; ++c) body += "<w:tc>" + testing::para(sentence(rng, 3)) + "</w:tc>";
                body += "</w:tr>";
            }
            body += "</w:tbl>";
        }
    }
    return testing::docx_with_body(body);
}

std::vector<fs::path> make_corpus(const fs::path& dir, int count) {
    fs::create_directories(dir);
    std::mt19937 rng(42);
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        // Mostly small and medium documents, a few large ones.
        int paragraphs = i % 20 == 0 ? 4000 : i % 4 == 0 ? 400 : 30;
        fs::path p = dir / ("doc" + std::to_string(i) + ".docx");
        std::ofstream(p, std::ios::binary) << make_document(rng, paragraphs, i % 3 == 0);
        files.push_back(p);
    }
    return files;
}

void bench_extraction(const fs::path& work, const std::string& self, int docs, int runs) {
    auto files = make_corpus(work / "corpus", docs);
    std::uint64_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    std::printf("DOCX extraction: %d documents, %.1f MiB of DOCX\n", docs, bytes / 1048576.0);

    std::vector<double> in_process;
    for (int r = 0; r < runs; ++r) {
        auto t = Clock::now();
        for (const auto& f : files) {
            auto text = docx_extract::extract_docx_text(slurp(f));
            if (!text) std::fprintf(stderr, "%s: %s\n", f.c_str(), text.error().c_str());
        }
        in_process.push_back(seconds_since(t));
    }
    // One pass of a process per file each: process start-up dominates, and
    // varies little between passes.
    auto t = Clock::now();
    std::vector<std::string> ours_text;
    for (const auto& f : files) ours_text.push_back(run_capture({self, "--extract", f.string()}));
    double b = seconds_since(t);
    t = Clock::now();
    std::vector<std::string> their_text;
    for (const auto& f : files) their_text.push_back(run_capture({"docx2txt", f.string(), "-"}));
    double c = seconds_since(t);
    int same = 0;
    for (std::size_t i = 0; i < files.size(); ++i)
        same += !ours_text[i].empty() && without_space(ours_text[i]) == without_space(their_text[i]);
    double a = median(in_process);
    std::printf("  in this process:        %8.1f ms  %7.1f docs/s  %7.1f MiB/s\n", a * 1e3, docs / a, bytes / 1048576.0 / a);
    std::printf("  a process per file:     %8.1f ms  %7.1f docs/s\n", b * 1e3, docs / b);
    std::printf("  docx2txt, per file:     %8.1f ms  %7.1f docs/s\n", c * 1e3, docs / c);
    std::printf("  speed-up over docx2txt: %.1fx per file, %.1fx in process\n", c / b, c / a);
    std::printf("  same text as docx2txt (white space aside): %d of %d\n", same, docs);
}

// ---- the documents --------------------------------------------------------

// A bound folder of `count` cached documents, as imports leave them: cached
// texts through the cache, records written directly in their own format (the
// quicker way to fill a large registry).
// Answers the knowledge root, or empty on failure.
std::string fill_bound_folder(const fs::path& base, int count) {
    fs::remove_all(base);
    const std::string root = (base / "knowledge-cache").string();
    const fs::path docs = base / "docs";
    fs::create_directories(docs);
    auto binding = knowledge_registry::bind_knowledge_source_folder(root, "k-bench", docs.string());
    if (!binding) {
        std::fprintf(stderr, "bind: %s\n", binding.error().c_str());
        return {};
    }
    std::mt19937 rng(7);
    const fs::path registry = fs::path(root) / "registry-v1";
    for (int i = 0; i < count; ++i) {
        const std::string path = (docs / ("doc" + std::to_string(i) + ".docx")).string();
        const std::string text = sentence(rng, 60) + "\n" + sentence(rng, 60);
        const std::string bytes = "docx " + std::to_string(i);
        std::ofstream(path, std::ios::binary) << bytes;
        auto cached = knowledge_cache::persist_docx_txt_from_bytes(root, path, bytes, text);
        if (!cached) {
            std::fprintf(stderr, "cache: %s\n", cached.error().c_str());
            return {};
        }
        knowledge_registry::DocumentRecord r{1, "doc-" + new_uuid_v4(), "k-bench", path, *cached, sha256_hex(bytes)};
        std::ofstream(registry / (r.document_id + ".json"), std::ios::binary)
            << knowledge_registry::record_json(r).dump(2);
    }
    return root;
}

// ---- the recovery listing ---------------------------------------------------

void bench_recovery(const fs::path& work, int count, int runs) {
    const fs::path base = work / ("recovery-" + std::to_string(count));
    const std::string root = fill_bound_folder(base, count);
    if (root.empty()) return;
    const fs::path docs = base / "docs";
    std::vector<double> times;
    std::size_t listed = 0;
    for (int r = 0; r <= runs; ++r) {
        auto t = Clock::now();
        auto items = knowledge_recovery::recover_registered_docx_for_folder(root, "k-bench", docs.string());
        double s = seconds_since(t);
        if (!items) {
            std::fprintf(stderr, "recovery: %s\n", items.error().c_str());
            return;
        }
        listed = items->size();
        if (r > 0) times.push_back(s);  // the first one warms the page cache
    }
    double m = median(times);
    std::printf("Recovery listing of %zu cached documents: %.1f ms (%.1f us per document)\n", listed, m * 1e3,
                m * 1e6 / static_cast<double>(listed));
}

// ---- one import with a full registry ----------------------------------------

// The cost of one import with `count` documents registered: an unchanged
// document whose cached text is reused (what each document of a re-index at
// start-up costs), and the registration of a new one. Each is timed `imports`
// times after one untimed import, the median counts.
void bench_import(const fs::path& work, int count, int imports) {
    const fs::path base = work / ("import-" + std::to_string(count));
    const std::string root = fill_bound_folder(base, count);
    if (root.empty()) return;
    const fs::path docs = base / "docs";
    std::vector<double> reused, added;
    for (int r = 0; r <= imports; ++r) {
        const std::string path = (docs / ("doc" + std::to_string(r % count) + ".docx")).string();
        auto t = Clock::now();
        auto item = knowledge_import::import_and_register_docx_from_bytes(root, "k-bench", path,
                                                                          "docx " + std::to_string(r % count));
        double s = seconds_since(t);
        if (!item || !item->cache_hit) {
            std::fprintf(stderr, "import: %s\n", item ? "cached text not reused" : item.error().c_str());
            return;
        }
        if (r > 0) reused.push_back(s);
    }
    const std::string cached = (base / "new.txt").string();
    std::ofstream(cached, std::ios::binary) << "text";
    for (int r = 0; r <= imports; ++r) {
        const std::string path = (docs / ("new" + std::to_string(r) + ".docx")).string();
        auto t = Clock::now();
        auto record = knowledge_registry::register_docx(root, "k-bench", path, cached, sha256_hex(path));
        double s = seconds_since(t);
        if (!record) {
            std::fprintf(stderr, "register: %s\n", record.error().c_str());
            return;
        }
        if (r > 0) added.push_back(s);
    }
    std::printf("One import with %d registered documents: %.2f ms reusing its cached text, %.2f ms registering a new "
                "document\n",
                count, median(reused) * 1e3, median(added) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--extract") {
        auto text = docx_extract::extract_docx_text(slurp(argv[2]));
        if (!text) {
            std::fprintf(stderr, "%s\n", text.error().c_str());
            return 1;
        }
        std::fwrite(text->data(), 1, text->size(), stdout);
        return 0;
    }
    int docs = 300, runs = 5, imports = 20;
    std::vector<int> records{1000, 10000};
    fs::path work;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--docs") docs = std::stoi(value);
        else if (flag == "--runs") runs = std::stoi(value);
        else if (flag == "--imports") imports = std::stoi(value);
        else if (flag == "--workdir") work = value;
        else if (flag == "--records") {
            records.clear();
            std::stringstream ss(value);
            for (std::string n; std::getline(ss, n, ',');) records.push_back(std::stoi(n));
        }
    }
    bool own_work = work.empty();
    if (own_work) {
        std::string tmpl = (fs::temp_directory_path() / "tamsel-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return 1;
        work = tmpl;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    bench_extraction(work, self, docs, runs);
    for (int n : records) bench_recovery(work, n, runs);
    bench_import(work, 1000, imports);
    if (own_work) fs::remove_all(work);
    return 0;
}
