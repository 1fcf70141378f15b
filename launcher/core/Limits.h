// The launcher's limits against what a web server may send. Each has a clear error when reached.
#pragma once

#include <chrono>
#include <cstdint>

constexpr std::uint64_t kMiB = 1024 * 1024;

// A list response larger than this is refused (a list of 100,000 entries is about 20 MiB).
constexpr std::uint64_t kMaxListBytes = 64 * kMiB;
// A list fetch that has not finished within this time is given up, however steadily bytes arrive.
constexpr std::chrono::seconds kListDeadline{60};
// A fetch counts as stalled when fewer than this many bytes arrive within the timeout.
constexpr std::uint64_t kStallBytes = 1024;
// The timeout (--timeout) in seconds: its default and the range it may take.
constexpr double kDefaultTimeoutSeconds = 30;
constexpr double kMinTimeoutSeconds = 1;
constexpr double kMaxTimeoutSeconds = 3600;

// An archive may unpack to at most this many bytes in all...
constexpr std::uint64_t kMaxUnpackedBytes = 4096 * kMiB;
// ...and never to more than the free space of the client folder's disk less this margin.
constexpr std::uint64_t kFreeSpaceMargin = 64 * kMiB;
// An archive may hold at most this many entries.
constexpr std::uint64_t kMaxArchiveEntries = 100000;
