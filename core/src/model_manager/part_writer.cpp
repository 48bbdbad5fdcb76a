/*
 * Two threads form a pipeline. The caller fills 128 KiB blocks and queues each full one under the
 * mutex, taking back an empty block. The helper started by `create` pops the blocks in order,
 * writes each to the file, updates the digest and returns the block for reuse. One condition
 * variable signals every change, and at most 64 blocks exist, so a slow disk stalls `write`
 * instead of growing memory.
 */
#include "model_manager/part_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/fs_ops.h"
#include "util/sys_error.h"

namespace tamsel::model_manager {
namespace {

// Written 128 KiB at a time: measured (make bench-models), writes of 1 MiB
// into the page cache took two to four times as long per byte.
constexpr std::size_t kBlock = 128 * 1024;
constexpr std::size_t kMaxBlocks = 64;  // memory held at most: 8 MiB

}  // namespace

PartWriter::~PartWriter() {
    if (helper_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            // Setting `abandoned_` ends the helper's wait, and it returns without writing what is
            // still queued.
            abandoned_ = true;
            closing_ = true;
        }
        changed_.notify_all();
        helper_.join();
    }
    if (fd_ >= 0) ::close(fd_);
}

Status PartWriter::create(const std::filesystem::path& path) {
    int fd = open_path(path.native(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(system_error_text(-fd));
    fd_ = fd;
    current_.reserve(kBlock);
    // The block held in `current_` counts as the first one against the bound.
    blocks_out_ = 1;
    helper_ = std::thread([this] { work(); });
    return ok_status();
}

Status PartWriter::write(const char* data, std::size_t size) {
    while (size > 0) {
        std::size_t n = std::min(size, kBlock - current_.size());
        current_.insert(current_.end(), data, data + n);
        data += n;
        size -= n;
        if (current_.size() == kBlock)
            if (auto s = hand_over_current(); !s) return s;
    }
    return ok_status();
}

// Queues the current block and takes an empty one: a written block when one
// has come back, a new one while fewer than the bound exist, else it waits.
Status PartWriter::hand_over_current() {
    std::unique_lock lock(mutex_);
    if (error_) return fail(*error_);
    queue_.push_back(std::move(current_));
    changed_.notify_all();
    // With 64 blocks made and none returned, the caller sleeps here until the helper has written
    // one or has failed.
    changed_.wait(lock, [&] { return error_ || !returned_.empty() || blocks_out_ < kMaxBlocks; });
    if (error_) return fail(*error_);
    if (!returned_.empty()) {
        current_ = std::move(returned_.back());
        returned_.pop_back();
    } else {
        ++blocks_out_;
        current_ = Block();
    }
    // A reused block still holds its old bytes; clearing it keeps its capacity.
    current_.clear();
    current_.reserve(kBlock);
    return ok_status();
}

Status PartWriter::finish() {
    {
        std::unique_lock lock(mutex_);
        // The last, partly filled block is queued as well; an empty one is not.
        if (!current_.empty()) queue_.push_back(std::move(current_));
        closing_ = true;
        changed_.notify_all();
    }
    // Once the helper has joined, it no longer touches `error_` or `digest_`, so reading them here
    // needs no lock.
    helper_.join();
    if (error_) return fail(*error_);
    if (::fsync(fd_) != 0) return fail(system_error_text(errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(system_error_text(errno));
    return ok_status();
}

void PartWriter::work() {
    for (;;) {
        Block block;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return abandoned_ || !queue_.empty() || closing_; });
            // After `closing_` is set, the helper keeps draining the queue and returns only when
            // it is empty or after an error.
            if (abandoned_ || error_ || (queue_.empty() && closing_)) return;
            block = std::move(queue_.front());
            queue_.pop_front();
        }
        Status s = write_block(block);
        {
            std::lock_guard lock(mutex_);
            // The first write error is kept and reported by the next handover or by `finish`.
            if (!s) error_ = s.error();
            returned_.push_back(std::move(block));
        }
        changed_.notify_all();
        if (!s) return;
    }
}

Status PartWriter::write_block(const Block& block) {
    if (int err = write_all(fd_, std::string_view(block.data(), block.size()))) return fail(system_error_text(err));
    digest_.update(block.data(), block.size());
    return ok_status();
}

}  // namespace tamsel::model_manager
