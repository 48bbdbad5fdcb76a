#pragma once
// The records of each registry folder as last read and verified, kept for the
// life of the process so that a listing reads again only the record files
// that changed since.
//
// A record is taken from the cache only while its file shows the same device,
// inode, size, modification and change times (nanoseconds) as the file it was
// read from; records are published by renaming a new file, so a new version
// has a new inode, and a file rewritten in place has a new change time. A file
// whose change time is not clearly older than the read that verified it is
// not kept: a change within the same tick of the file system's clock could
// leave every stamp as it was.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "knowledge_registry/knowledge_registry.h"

namespace tamsel::knowledge_registry {

struct FileStamps {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;

    static FileStamps of(const struct stat& st);
    bool operator==(const FileStamps&) const = default;
};

// The clock that the kernel stamps files with (nanoseconds since the epoch).
std::int64_t file_clock_now_ns();

// One listing of a registry folder against the cache. Listings of one folder
// run under the registry lock, so they never overlap; the cache's own mutex
// is held only to take or replace a folder's table.
class CachedListing {
public:
    struct Entry {
        FileStamps stamps;
        std::shared_ptr<const DocumentRecord> record;
    };
    using Table = std::unordered_map<std::string, Entry>;

    explicit CachedListing(std::string dir);

    // The record kept for `name` when `st` (lstat of the entry) still shows a
    // regular file with the stamps of the file it was read from.
    const DocumentRecord* find(const std::string& name, const struct stat& st);
    // A record just read and verified from the file of `st` (its fstat), the
    // read having started at `read_started_ns` (file_clock_now_ns).
    void add(const std::string& name, const struct stat& st, std::int64_t read_started_ns,
             const DocumentRecord& record);
    // Replaces the folder's table with the records of this listing: records
    // whose files are gone drop out.
    void publish();

private:
    std::string dir_;
    std::shared_ptr<const Table> previous_;
    Table current_;
};

// Forgets the folder's records (its registry is gone).
void forget_cached_records(const std::string& dir);

// How many records listings took from the cache in this process.
std::uint64_t cached_record_hits();

}  // namespace tamsel::knowledge_registry
