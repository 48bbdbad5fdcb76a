#pragma once
// A child-process handle that runs nothing: a process id and a kill whose
// answer the test chooses.
#include <atomic>

#include "process/child_process.h"

namespace tamsel::testing {

class FakeChild : public ChildProcess {
public:
    explicit FakeChild(std::uint32_t pid, Status result = ok_status()) : pid_(pid), result_(std::move(result)) {}
    std::uint32_t pid() const override { return pid_; }
    Status kill() override {
        ++kills;
        return result_;
    }
    std::atomic<int> kills = 0;

private:
    std::uint32_t pid_;
    Status result_;
};

}  // namespace tamsel::testing
