#pragma once
// A fixed number of bytes that concurrent work shares for its large buffers:
// each piece of work takes its share before it allocates and gives it back
// when its lease ends, waiting meanwhile while the rest is taken. Shares are
// granted first come, first served, so that a large one is never overtaken
// for good by a stream of small ones. Thread-safe.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tamsel {

class ByteBudget {
    struct State;

public:
    explicit ByteBudget(std::size_t total);

    // Holds a share until it is destroyed or reset; may outlive the budget.
    class Lease {
    public:
        Lease() = default;
        ~Lease() { reset(); }
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        std::size_t bytes() const { return bytes_; }
        void reset();

    private:
        friend class ByteBudget;
        Lease(std::shared_ptr<State> state, std::size_t bytes) : state_(std::move(state)), bytes_(bytes) {}
        std::shared_ptr<State> state_;
        std::size_t bytes_ = 0;
    };

    // Waits until `bytes` are free, then holds them. A request larger than the
    // whole budget holds the whole budget.
    Lease take(std::size_t bytes);

    std::size_t total() const;
    std::size_t available() const;
    // How many requests wait for their share.
    std::size_t waiting() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t total = 0;
        std::size_t free = 0;
        std::uint64_t next_ticket = 0;  // handed to each request in arrival order
        std::uint64_t serving = 0;      // the request whose turn it is
    };
    std::shared_ptr<State> state_;
};

}  // namespace tamsel
