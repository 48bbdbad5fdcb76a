/*
 * Shares a fixed byte count among threads through a State held by shared_ptr, so a lease can
 * return its bytes after the ByteBudget is gone. take gives each caller a ticket and blocks until
 * that ticket is served and enough bytes are free. A Lease returns its bytes and wakes the waiters
 * in reset, which both destruction and move assignment call.
 */
#include "util/byte_budget.h"

#include <algorithm>
#include <utility>

namespace tamsel {

ByteBudget::ByteBudget(std::size_t total) : state_(std::make_shared<State>()) {
    state_->total = total;
    state_->free = total;
}

ByteBudget::Lease ByteBudget::take(std::size_t bytes) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    // Clamping keeps an oversized request from waiting forever: with total 64, take(100) waits
    // until all 64 bytes are free and holds them.
    bytes = std::min(bytes, s.total);
    const std::uint64_t ticket = s.next_ticket++;
    // A request whose turn it is but that does not fit holds back every later ticket, even ones
    // that would fit.
    s.changed.wait(lock, [&] { return s.serving == ticket && s.free >= bytes; });
    s.free -= bytes;
    ++s.serving;
    lock.unlock();
    s.changed.notify_all();  // the next in line may fit too
    return Lease(state_, bytes);
}

std::size_t ByteBudget::total() const {
    std::lock_guard lock(state_->mutex);
    return state_->total;
}

std::size_t ByteBudget::available() const {
    std::lock_guard lock(state_->mutex);
    return state_->free;
}

std::size_t ByteBudget::waiting() const {
    std::lock_guard lock(state_->mutex);
    // Tickets handed out minus the one being served, so the request at the head counts while it
    // waits.
    return static_cast<std::size_t>(state_->next_ticket - state_->serving);
}

ByteBudget::Lease::Lease(Lease&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

ByteBudget::Lease& ByteBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void ByteBudget::Lease::reset() {
    // A default-constructed or moved-from Lease has no state and returns nothing.
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->free += bytes_;
    }
    state_->changed.notify_all();
    state_.reset();
    bytes_ = 0;
}

}  // namespace tamsel
