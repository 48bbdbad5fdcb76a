#include "knowledge_registry/record_cache.h"

#include <time.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace tamsel::knowledge_registry {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

std::int64_t to_ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * kSecond + t.tv_nsec; }

// The coarsest time stamp step the file's change time allows: the largest
// power of ten that divides its nanoseconds, two seconds when they are zero
// (file systems that keep whole or even seconds).
std::int64_t stamp_step_ns(std::int64_t ctime_ns) {
    std::int64_t nanos = ctime_ns % kSecond;
    if (nanos == 0) return 2 * kSecond;
    std::int64_t step = 1;
    while (step < kSecond / 10 && nanos % (step * 10) == 0) step *= 10;
    return step;
}

// A change after the read started would get a change time at or after the
// start, cut down to the file system's step: it differs from the one seen only
// when the one seen lies more than a step before the start.
bool settled(const FileStamps& s, std::int64_t read_started_ns) {
    return s.ctime_ns + stamp_step_ns(s.ctime_ns) < read_started_ns;
}

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const CachedListing::Table>> tables;  // by registry folder
};

Cache& cache() {
    static Cache* c = new Cache;  // never destroyed: workers may still list at exit
    return *c;
}

std::atomic<std::uint64_t> hits{0};

}  // namespace

FileStamps FileStamps::of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, to_ns(st.st_mtim), to_ns(st.st_ctim)};
}

std::int64_t file_clock_now_ns() {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return to_ns(t);
}

CachedListing::CachedListing(std::string dir) : dir_(std::move(dir)) {
    std::lock_guard<std::mutex> guard(cache().mutex);
    auto it = cache().tables.find(dir_);
    if (it != cache().tables.end()) previous_ = it->second;
}

const DocumentRecord* CachedListing::find(const std::string& name, const struct stat& st) {
    if (!previous_ || !S_ISREG(st.st_mode)) return nullptr;
    auto it = previous_->find(name);
    if (it == previous_->end() || !(it->second.stamps == FileStamps::of(st))) return nullptr;
    hits.fetch_add(1, std::memory_order_relaxed);
    return current_.insert_or_assign(name, it->second).first->second.record.get();
}

void CachedListing::add(const std::string& name, const struct stat& st, std::int64_t read_started_ns,
                        const DocumentRecord& record) {
    FileStamps stamps = FileStamps::of(st);
    if (!S_ISREG(st.st_mode) || !settled(stamps, read_started_ns)) return;
    current_.insert_or_assign(name, Entry{stamps, std::make_shared<const DocumentRecord>(record)});
}

void CachedListing::publish() {
    auto table = std::make_shared<const Table>(std::move(current_));
    current_ = {};
    std::lock_guard<std::mutex> guard(cache().mutex);
    cache().tables.insert_or_assign(dir_, std::move(table));
}

void forget_cached_records(const std::string& dir) {
    std::lock_guard<std::mutex> guard(cache().mutex);
    cache().tables.erase(dir);
}

std::uint64_t cached_record_hits() { return hits.load(std::memory_order_relaxed); }

}  // namespace tamsel::knowledge_registry
