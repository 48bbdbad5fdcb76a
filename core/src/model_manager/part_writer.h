#pragma once
// The part file of a download and the digest of its bytes. The bytes are
// copied into large blocks on the receiving thread; a helper thread writes
// each block to the file and feeds it to SHA-256, in order, so the network,
// the disk and the digest work side by side. The kernel writes the file back
// as it sees fit meanwhile; `finish` synchronises and closes it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/result.h"
#include "util/sha256.h"

namespace tamsel::model_manager {

class PartWriter {
public:
    PartWriter() = default;
    // Stops the helper (blocks not yet written are dropped) and closes the file.
    ~PartWriter();
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // Creates or truncates the file, without following a link at its name.
    Status create(const std::filesystem::path& path);

    // Takes the bytes; fails with the system's text once a write has failed.
    Status write(const char* data, std::size_t size);

    // Writes what is left, then flushes, synchronises and closes the file.
    Status finish();

    // The digest of every byte taken, as lowercase hex; after `finish`.
    std::string digest_hex() { return digest_.finish_hex(); }

private:
    using Block = std::vector<char>;

    Status hand_over_current();
    void work();
    Status write_block(const Block& block);

    int fd_ = -1;
    Block current_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> queue_;        // blocks to write, in order
    std::vector<Block> returned_;    // written blocks, for reuse
    std::size_t blocks_out_ = 0;     // blocks made so far (bounded)
    bool closing_ = false;           // no more blocks will come
    bool abandoned_ = false;         // drop what is queued and stop
    std::optional<std::string> error_;
    std::thread helper_;

    // The helper's own state.
    Sha256 digest_;
};

}  // namespace tamsel::model_manager
