#pragma once
// Limits the program puts on itself before it reads a document.

namespace qv {

// Address space and CPU time caps, a wall-clock alarm, no core files, and no
// network sockets (only local ones). The alarm and CPU cap end the program
// with an Italian message on standard error.
void apply_self_limits();

// Seconds of CPU time and of wall-clock time after which the program ends
// itself; the app kills it at 120 s.
inline constexpr unsigned kCpuLimitSeconds = 110;
inline constexpr unsigned kWallLimitSeconds = 112;

}  // namespace qv
