// What the units applying one update entry share (the applier in Updates.cpp, the download in
// Download.cpp, the archive in Unpack.cpp, the launcher's replacement in SelfReplace.cpp): the
// entry's report and why it failed, the launcher's own files by identity, and path helpers.
#pragma once

#include "ClientFolder.h"
#include "Events.h"
#include "Updates.h"
#include "util/SafePath.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The last component of a path ("/" or "\\" separated).
std::string LastComponent(const std::string& path);
// "a/b/c" -> {"a/b", "c"}; a name without a folder -> {"", name}.
std::pair<std::string, std::string> SplitParent(const std::string& relative);
// A UTF-8 path in quotes, made plain for a report line.
std::string QuotedPath(std::string_view utf8);
// Why a path text from outside is refused, in words.
std::string PathProblem(std::string_view path, PathText text);

// The entry being applied: the events and lines reported for it, and why it failed.
class EntryLog {
public:
    explicit EntryLog(const UpdateContext& context) : c_(context) {}

    // A new entry: shown is its path as reported, index of count its place in the run.
    void start(std::string shown, int index, int count);
    void report(const std::string& line, EventKind kind = EventKind::Note, const std::string& name = {}) const;
    // Notes why the entry fails (the first reason stays); returns false for the caller to return.
    bool note(Problem problem) const;
    // Forgets the failure noted, for a second try of the same entry.
    void forget();
    // Why the entry failed: what was noted, else what the folder layer met last.
    Problem problem() const;

    const std::string& shown() const { return shown_; }
    int index() const { return index_; }
    int count() const { return count_; }
    int httpStatus = 0;   // the status of a refused response, with Problem::HttpStatus

private:
    const UpdateContext& c_;
    std::string shown_;
    int index_ = 0, count_ = 0;
    mutable Problem problem_ = Problem::None;
};

// The launcher's own files by their identity: no other name of one of them (a hard link, a
// Windows short alias) is ever replaced.
class OwnFiles {
public:
    // The identities as they are now; again after one of them is replaced.
    void collect(const FolderHandle& root, const std::string& selfPath);
    // The existing file at name in folder may be replaced: a file that is writable, or nothing,
    // and neither one of the launcher's own files nor also (the archive being unpacked) under
    // another name. found: what is there.
    bool mayReplace(const FolderHandle& folder, const std::string& name, const EntryLog& log, std::string& error,
        EntryState* found = nullptr, const std::optional<FileIdentity>& also = std::nullopt) const;

private:
    std::vector<FileIdentity> ids_;
};
