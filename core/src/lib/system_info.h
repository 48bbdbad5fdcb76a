#pragma once
// The machine's memory and processor facts, read afresh at every call. On
// Linux they come from /proc/meminfo and /proc/cpuinfo; the parsing takes the
// files' texts so that it can be tried on any text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

struct SystemDiagnostics {
    std::uint64_t total_memory = 0;      // bytes
    std::uint64_t available_memory = 0;  // bytes
    std::optional<std::string> cpu_model;
    std::uint64_t cpu_count = 0;

    // Compact JSON: totalMemory, availableMemory, cpuModel, cpuCount, in that order.
    std::string to_json() const;
};

// The value of `key` in a /proc/meminfo text (given in kB), in bytes; 0 when
// the key is missing or its value unreadable, UINT64_MAX when it overflows.
std::uint64_t meminfo_bytes(std::string_view meminfo, std::string_view key);

struct CpuFacts {
    std::optional<std::string> model;  // trimmed; never empty
    std::uint64_t count = 0;
};

// The number of processors a /proc/cpuinfo text lists, and the model name of
// the first one.
CpuFacts parse_cpuinfo(std::string_view cpuinfo);

// `text` without the Unicode White_Space code points at both ends.
std::string trim_unicode_white_space(std::string_view text);

// The record from the two files' texts; a missing text counts as unreadable.
SystemDiagnostics diagnostics_from(std::optional<std::string_view> meminfo, std::optional<std::string_view> cpuinfo);

// The record for this machine, read now.
SystemDiagnostics read_system_diagnostics();

}  // namespace tamsel
