// The launcher's limits against what a web server may send. Each has a clear error when reached.
#pragma once

#include <chrono>
#include <cstddef>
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
// An archive entry may lie at most this many folders deep below the archive's folder...
constexpr std::size_t kMaxArchiveDepth = 64;
// ...and no path the launcher uses while unpacking it (the staging folder's included) may be
// longer than this many UTF-16 units, on every platform: the longest path Windows opens without
// the "\\?\" prefix (MAX_PATH less its terminating NUL).
constexpr std::size_t kMaxPathUnits = 259;

// A server's notice page: at most this large, and given up when not complete within this time.
constexpr std::uint64_t kMaxNoticeBytes = 256 * 1024;
constexpr std::chrono::seconds kNoticeDeadline{30};
