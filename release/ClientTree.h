// The files of a client folder by relative path, and what changed between two of them.
#pragma once

#include "Progress.h"
#include "Refusal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TreeFile {
    std::string path;     // UTF-8, relative to the folder, '/'-separated
    std::uint64_t size = 0;
    std::string md5;      // empty where the comparison did not need it
};

struct TreeDiff {
    std::vector<TreeFile> added;       // only in the new folder (digest filled)
    std::vector<TreeFile> changed;     // in both with other bytes (digest of the new file filled)
    std::vector<TreeFile> onlyInOld;   // the update list cannot remove these
    std::uint64_t filesDigested = 0, bytesDigested = 0;
    Refusals refusals;                 // empty when the comparison is complete
    bool ok() const { return refusals.empty(); }
};

// Every regular file below root (symbolic links to files count as files), sorted by path.
// nullopt with a refusal when root or a folder below it cannot be listed.
std::optional<std::vector<TreeFile>> ListTree(const std::string& root, Refusals& refusals);

// Compares two client folders by relative path and content. Files of the same path and size are
// told apart by MD5; the digests run on two threads (the digest is bound by one core, the disk by
// neither), each through FileMd5's fixed buffer, so memory does not grow with file sizes.
TreeDiff CompareTrees(const std::string& oldRoot, const std::string& newRoot, ReleaseObserver& observer,
    unsigned threads = 2);
