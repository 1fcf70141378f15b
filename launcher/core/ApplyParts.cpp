/*
 * Helpers for applying update parts: splitting and quoting paths, wording why a path was refused,
 * EntryLog, and OwnFiles. EntryLog reports per-entry events to the UI and keeps the first problem
 * noted for the current entry. OwnFiles gathers the file identities of the launcher's own files,
 * so that no entry can overwrite one of them under another name. collect must run before
 * mayReplace, which checks one name in a folder for identity, kind and write bits.
 */
#include "ApplyParts.h"

#include "ClientFiles.h"
#include "Problems.h"
#include "SelfReplace.h"
#include "Text.h"

#include <algorithm>

std::string LastComponent(const std::string& path)
{
    // Both separators count, so "a\\b/c.txt" gives "c.txt"; a path without one comes back whole.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::pair<std::string, std::string> SplitParent(const std::string& relative)
{
    // Only '/' splits: "Data/Map/a.map" gives {"Data/Map", "a.map"}, and "a.map" gives {"",
    // "a.map"}.
    const auto slash = relative.rfind('/');
    if (slash == std::string::npos) return {std::string(), relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

std::string QuotedPath(std::string_view utf8)
{
    // Appended, not added: GCC 12 warns wrongly about "\"" + std::string.
    std::string quoted(1, '"');
    quoted += PlainText(utf8);
    quoted += '"';
    return quoted;
}

// The checks run in order and the first match gives the wording; the last line is the wording when
// no specific rule matched.
std::string PathProblem(std::string_view path, PathText text)
{
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return "holds control characters";
    // A colon is passed over only at index 1, the drive-letter form: "C:x" passes this check and
    // "a:b" does not.
    if (path.find(':') != std::string_view::npos && !(path.size() > 1 && path[1] == ':')) return "holds a \":\"";
    for (unsigned char c : path)
        if (c != ':' && IsWindowsForbiddenChar(c)) return "holds one of ? * < > | \" (Windows allows none of them in a name)";
    std::size_t start = 0;
    // i runs up to size so that the final component is checked too; either separator ends a part.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        const std::string_view part = path.substr(start, i - start);
        start = i + 1;
        // Empty parts, ".", and parts made only of dots and spaces such as ".." are skipped.
        if (part.empty() || part == "." || part.find_first_not_of(". ") == std::string_view::npos) continue;
        if (IsReservedDeviceName(part)) return "names a device Windows reserves";
        if (part.back() == '.' || part.back() == ' ') return "ends in a dot or a space";
        if (IsShortNameAlias(part)) return "holds \"~\" and a digit, the form of a Windows short name";
    }
    // A path that would pass if read as UTF-8 is refused only for its encoding.
    if (text == PathText::Gbk && IsSafeRelativePath(path, PathText::Utf8)) return "is not valid GBK text";
    return "leads outside the client folder";
}

void EntryLog::start(std::string shown, int index, int count)
{
    shown_ = std::move(shown);
    index_ = index;
    count_ = count;
    // Clears the previous entry's problem and status so they cannot carry over.
    forget();
}

void EntryLog::report(const std::string& line, EventKind kind, const std::string& name) const
{
    if (!c_.ui) return;
    LauncherEvent e;
    e.kind = kind;
    e.line = line;
    e.step = LauncherStep::Update;
    e.name = name;
    e.index = index_;
    e.count = count_;
    c_.ui->event(e);
}

bool EntryLog::note(Problem problem) const
{
    // Only the first problem is kept; returning false lets callers write "return log.note(...)".
    if (problem_ == Problem::None) problem_ = problem;
    return false;
}

void EntryLog::forget()
{
    problem_ = Problem::None;
    httpStatus = 0;
}

Problem EntryLog::problem() const
{
    return problem_ != Problem::None ? problem_ : ProblemOf(TakeFileFailure());
}

void OwnFiles::collect(const FolderHandle& root, const std::string& selfPath)
{
    ids_.clear();
    const auto add = [this](const FolderHandle& folder, const std::string& name) {
        // Names that do not exist have no identity and are skipped.
        if (const auto id = folder.state(name).id) ids_.push_back(*id);
    };
    for (const char* list : {kServerListName, kPatchListName}) {
        add(root, list);
        add(root, std::string(list) + ".seq");
        add(root, std::string(list) + ".sig");
    }
    add(root, kAppliedDigestsName);
    add(root, kClientFilesName);
    std::string ignored;
    // If the launcher's folder cannot be opened, its own file, backup and new copy are left out of
    // the identities.
    if (auto selfFolder = FolderHandle::Open(FolderOf(selfPath), ignored)) {
        for (const std::string& path : {selfPath, LauncherBackupPath(selfPath), LauncherNewPath(selfPath)})
            add(*selfFolder, LastComponent(path));
    }
}

bool OwnFiles::mayReplace(const FolderHandle& folder, const std::string& name, const EntryLog& log, std::string& error,
    EntryState* found, const std::optional<FileIdentity>& also) const
{
    const EntryState state = folder.state(name);
    if (found) *found = state;
    const std::string shown = JoinPath(folder.path(), name);
    // Comparing identities rather than names catches a hard link or another name of a protected
    // file, as well as the extra identity the caller passes in.
    if (state.id && (std::find(ids_.begin(), ids_.end(), *state.id) != ids_.end() || state.id == also)) {
        error = QuotedPath(shown) + " is another name of one of the launcher's own files";
        return log.note(Problem::PathRefused);
    }
    switch (state.kind) {
    // A missing name is free to create; only existing entries need the checks below.
    case EntryKind::Missing: return true;
    case EntryKind::Link: error = shown + " is a link; the launcher follows no link in the client folder"; return log.note(Problem::PathRefused);
    case EntryKind::Folder: error = shown + " is a folder"; return log.note(Problem::PathRefused);
    case EntryKind::Other: error = shown + " is not a regular file"; return log.note(Problem::PathRefused);
    case EntryKind::File: break;
    }
    // Write bits are what a player sets to protect a file; honoured even when running as root.
    if (!state.writable) {
        error = "cannot write " + shown + ": the file is read-only";
        return log.note(Problem::NoPermission);
    }
    return true;
}
