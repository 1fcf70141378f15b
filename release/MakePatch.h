// Making the update files from a comparison of two client folders, and their lines in the update
// record.
#pragma once

#include "ClientTree.h"

#include "util/ListFiles.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Files above this size go as single-file entries unless the operator says otherwise: the ZIP
// writer holds one whole file in memory while it packs it.
inline constexpr std::uint64_t kSingleFileFrom = 16ull << 20;

struct PatchRequest {
    std::string newRoot;                  // UTF-8
    std::string outDir;                   // UTF-8; made when missing
    std::string baseUrl;                  // the address of outDir's files once published
    std::set<std::string> singleFiles;    // relative paths to deliver as single-file entries
    std::uint64_t singleFrom = kSingleFileFrom;
};

struct PatchOutput {
    std::string fileName;                 // in outDir, UTF-8
    std::uint64_t size = 0;
    PatchEntry entry;                     // dir and name in GBK, as the list holds them
    std::vector<std::string> contents;    // the client paths it delivers
};

struct PatchResult {
    std::vector<PatchOutput> outputs;     // the archive first, then the single files
    // Meant as single files but packed: the list splits its lines at spaces, so a folder or name
    // holding one cannot be a list entry of its own (the archive keeps it as it is).
    std::vector<std::string> packedInstead;
    Refusals refusals;
    bool ok() const { return refusals.empty(); }
};

// Writes one archive of the new and changed files (relative names, UTF-8 flagged) and a copy of
// each single file, every one named by its content, and the entry lines for them. Nothing is
// written when a path cannot go into the list (unsafe for the launchers, not GBK). A file of the
// same name is never replaced: the name holds the digest, so it already has these bytes.
PatchResult WritePatch(const TreeDiff& diff, const PatchRequest& request, ReleaseObserver& observer);

// Every byte but ALPHA / DIGIT / "-" / "." / "_" / "~" as %XX, so that the launcher sends the name
// as it is and a web server decodes it back to the same bytes.
std::string PercentEncode(std::string_view bytes);
// nullopt for a '%' not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view text);

struct RecordUpdate {
    std::string text;                     // the new record, GBK, lines ended by CR LF
    std::vector<std::string> added;       // lines appended
    std::vector<std::string> replaced;    // older type 0 lines removed for a new digest of their path
    std::vector<std::string> kept;        // lines the record already had (same entry, not added again)
};

// Appends entry lines to the record. A single-file entry replaces the older lines of the same
// folder and name with another digest (a new player downloads one version of the file, not every
// one); with replaceOlder false they stay and are only named in `replaced`. Archive lines are
// never removed: a later archive need not hold what an earlier one did.
RecordUpdate AppendToRecord(std::string_view record, const std::vector<PatchEntry>& entries, bool replaceOlder = true);
