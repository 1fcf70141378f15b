/*
 * Supports downloads kept across runs. Names come from the MD5 of the address, a newline and the
 * digest. The file also holds the info text format and its parser, the Content-Range parser and
 * the notes file that lists folders holding kept bytes. PartialSink is the FetchSink for one kept
 * file. The caller first adopts the kept bytes (adoptKept, resumeWith) or empties them (restart).
 * begin then checks each response head against the kept length, and write appends bytes and stores
 * the info once the file passes infoAfterBytes.
 */
#include "Partial.h"

#include "Limits.h"
#include "Text.h"
#include "Updates.h"
#include "util/SafePath.h"

#include <algorithm>
#include <vector>

namespace {

constexpr const char* kInfoHeader = "launcher partial 1";
constexpr std::size_t kMaxValidatorLength = 200;

// Only bytes 0x20 to 0x7E pass, so a tab, a newline or any UTF-8 multibyte sequence rejects the
// text.
bool IsPrintableLine(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// No sign, space or empty text. At most 19 digits is below 2^64, so the loop cannot overflow; a
// 20-digit value is refused even when it would fit.
std::optional<std::uint64_t> Decimal(std::string_view text)
{
    if (text.empty() || text.size() > 19) return std::nullopt;   // 19 digits always fit
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::string_view TrimSpaces(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The newline marks where address ends: "a" with digest "bc" hashes "a\nbc", which differs from
// "ab" with "c".
std::string Key(std::string_view address, std::string_view digest)
{
    std::string keyed(address);
    keyed += '\n';
    keyed += digest;
    return Md5Hex(keyed);
}

// A header value shown in a report line: plain and short.
std::string Shown(const std::optional<std::string>& value)
{
    if (!value) return "none";
    return PlainText(value->substr(0, 80));
}

} // namespace

std::string PartialName(std::string_view address, std::string_view digest)
{
    return kPartialPrefix + Key(address, digest);
}

std::string PartialInfoName(std::string_view address, std::string_view digest)
{
    return PartialName(address, digest) + kPartialInfoSuffix;
}

// The address comes last with no newline after it, so an address holding newlines still
// round-trips through ParsePartialInfo.
std::string PartialInfoText(std::string_view address, std::string_view digest, const PartialInfo& info)
{
    std::string text = kInfoHeader;
    text += '\n';
    text += digest;
    text += '\n';
    text += info.validator;
    text += '\n';
    text += info.total ? std::to_string(*info.total) : std::string("-");
    text += '\n';
    text += address;   // last: the rest of the file, whatever bytes it holds
    return text;
}

// Takes exactly four newline-ended lines, and everything after them must equal address. An info
// for another entry, or one with a trailing newline, is refused.
std::optional<PartialInfo> ParsePartialInfo(std::string_view text, std::string_view address, std::string_view digest)
{
    std::vector<std::string_view> lines;
    for (int i = 0; i < 4; ++i) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines[0] != kInfoHeader || lines[1] != digest || text != address) return std::nullopt;
    PartialInfo info;
    info.validator = std::string(lines[2]);
    if (info.validator.empty() || info.validator.size() > kMaxValidatorLength || !IsPrintableLine(info.validator)) return std::nullopt;
    if (lines[3] != "-") {
        info.total = Decimal(lines[3]);
        if (!info.total) return std::nullopt;
    }
    return info;
}

std::optional<std::string> ResumeValidator(const FetchResponseHead& head)
{
    // fit trims spaces and tabs and keeps 1 to 200 printable bytes. An ETag must then be quoted at
    // both ends: W/"x" starts with 'W' and falls through to Last-Modified.
    const auto fit = [](const std::optional<std::string>& value) -> std::optional<std::string> {
        if (!value) return std::nullopt;
        const std::string_view v = TrimSpaces(*value);
        if (v.empty() || v.size() > kMaxValidatorLength || !IsPrintableLine(v)) return std::nullopt;
        return std::string(v);
    };
    // A weak ETag never matches in If-Range, so asking with one would always restart.
    if (auto etag = fit(head.etag); etag && etag->size() >= 2 && etag->front() == '"' && etag->back() == '"') return etag;
    return fit(head.lastModified);
}

std::optional<ContentRange> ParseContentRange(std::string_view text)
{
    text = TrimSpaces(text);
    constexpr std::string_view unit = "bytes ";
    if (text.substr(0, unit.size()) != unit) return std::nullopt;
    text.remove_prefix(unit.size());
    const auto dash = text.find('-'), slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    const auto first = Decimal(text.substr(0, dash));
    const auto last = Decimal(text.substr(dash + 1, slash - dash - 1));
    const auto total = Decimal(text.substr(slash + 1));
    if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
    return ContentRange{*first, *last, *total};
}

// nullopt when the name is missing, cannot be opened, is over kMaxPartialInfoBytes or cannot be
// read whole. An empty file gives an empty string.
std::optional<std::string> ReadSmallFile(const FolderHandle& folder, const std::string& name, std::string& error)
{
    if (folder.state(name).kind == EntryKind::Missing) return std::nullopt;
    auto file = folder.openForReading(name, error);
    if (!file || file->size() > kMaxPartialInfoBytes) return std::nullopt;
    std::string text(static_cast<std::size_t>(file->size()), '\0');
    if (!text.empty() && !file->readAt(0, text.data(), text.size())) return std::nullopt;
    return text;
}

// Written under a temporary name and then put in place under name, so name is replaced as a whole.
bool StoreSmallFile(const FolderHandle& folder, const std::string& name, const std::string& content, std::string& error)
{
    auto file = folder.createTemporary(kPartialInfoTemporaryPrefix, error);
    return file && file->write(content.data(), content.size(), error) && file->finish(0, error) && file->putInPlace(folder, name, error);
}

bool RemoveIfPresent(const FolderHandle& folder, const std::string& name, std::string& error)
{
    return folder.state(name).kind == EntryKind::Missing || folder.removeFile(name, error);
}

bool IsKeptFolderLine(std::string_view line)
{
    // A path as long as a Windows path may be, in UTF-8 bytes: a line longer is no folder noted.
    if (line.empty() || line.size() > 3 * kMaxPathUnits) return false;
    const auto normalized = NormalizeRelativePath(line, PathText::Utf8);
    // A line that normalizes to anything else is refused rather than rewritten.
    return normalized && *normalized == line && !IsReservedClientPath(line, {});
}

namespace {

// One folder per newline-ended line, in the set's sorted order: the exact text ReadKeptFolders
// compares for asWritten.
std::string KeptFoldersText(const std::set<std::string>& folders)
{
    std::string text;
    for (const std::string& folder : folders) text += folder + '\n';
    return text;
}

} // namespace

std::set<std::string> ReadKeptFolders(const FolderHandle& root, bool* asWritten)
{
    std::set<std::string> folders;
    const EntryState state = root.state(kKeptFoldersName);
    if (asWritten) *asWritten = state.kind == EntryKind::Missing;
    if (state.kind != EntryKind::File) return folders;
    std::string error;
    auto file = root.openForReading(kKeptFoldersName, error);
    if (!file || file->size() > kMaxKeptFoldersBytes) return folders;
    std::string text(static_cast<std::size_t>(file->size()), '\0');
    if (!text.empty() && !file->readAt(0, text.data(), text.size())) return folders;
    // A last line without a newline is still read, because npos is clamped to the size. Invalid
    // lines are skipped.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        if (IsKeptFolderLine(line)) folders.insert(std::string(line));
        start = end + 1;
    }
    // Unsorted or duplicate lines, a skipped line, a missing final newline or an empty file all
    // make this false.
    if (asWritten) *asWritten = !folders.empty() && KeptFoldersText(folders) == text;
    return folders;
}

bool StoreKeptFolders(const FolderHandle& root, const std::set<std::string>& folders, std::string& error)
{
    if (folders.empty()) return RemoveIfPresent(root, kKeptFoldersName, error);
    const std::string text = KeptFoldersText(folders);
    if (text.size() > kMaxKeptFoldersBytes) {
        error = "more folders hold kept downloads than " + JoinPath(root.path(), kKeptFoldersName) + " may name";
        return false;
    }
    return StoreSmallFile(root, kKeptFoldersName, text, error);
}

// The notes are read on first use. A folder already noted costs nothing. On a failed store the
// folder is taken out again, so the set holds no folder that failed to be stored. Notes that could
// not be read start as an empty set.
bool KeptFolderNotes::add(const std::string& folder, std::string& error)
{
    if (!folders_) folders_ = ReadKeptFolders(root_);
    if (folders_->count(folder)) return true;
    folders_->insert(folder);
    if (StoreKeptFolders(root_, *folders_, error)) return true;
    folders_->erase(folder);
    error = "cannot note the folder of a kept download: " + error;
    return false;
}

void KeptFolderNotes::release(const std::string& folder)
{
    if (!folders_ || !folders_->erase(folder)) return;
    std::string ignored;   // the sweep at the next start tries again
    StoreKeptFolders(root_, *folders_, ignored);
}

bool PartialSink::adoptKept()
{
    // Reads the file in 1 MiB pieces. base_ becomes its length, which begin requires as the first
    // byte of a 206.
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t at = 0; at < file_.size();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file_.size() - at));
        if (!file_.readAt(at, buffer.data(), n)) return false;
        md5_.update(buffer.data(), n);
        at += n;
    }
    base_ = file_.size();
    return true;
}

bool PartialSink::restart(std::string& error)
{
    // After this a 206 is refused, because kept_ is empty, and resumable() stays false until new
    // info is stored.
    md5_ = Md5();
    base_ = 0;
    kept_.reset();
    described_ = false;
    return file_.size() == 0 || file_.truncate(error);
}

bool PartialSink::begin(const FetchResponseHead& head, std::string& error)
{
    // A 206 is accepted only after resumeWith, and only when it runs from base_ to the end. With
    // base_ 100, "bytes 100-999/1000" and Content-Length 900 fit. "bytes 100-499/1000" stops short
    // and is refused.
    if (head.status == 206) {
        if (!kept_) {
            error = "the server sent a part (HTTP 206) when the whole file was asked for";
            return false;
        }
        const auto range = head.contentRange ? ParseContentRange(*head.contentRange) : std::nullopt;
        const bool fits = range && range->first == base_ && range->last + 1 == range->total
            && (!kept_->total || *kept_->total == range->total)
            && (!head.contentLength || *head.contentLength == range->total - range->first);
        if (!fits) {
            rangeRefused_ = true;
            error = "the server's part does not continue the kept " + std::to_string(base_) + " bytes (Content-Range: "
                + Shown(head.contentRange) + ", Content-Length: " + (head.contentLength ? std::to_string(*head.contentLength) : "none") + ")";
            return false;
        }
        return true;
    }
    // The whole file: what was kept goes with its info, and the new info is stored with the
    // bytes that follow.
    if (!restart(error)) return false;
    // Any other status rewrites the file from the start. The new validator waits in pending_, and
    // an info file possibly left from before is removed first.
    pending_.reset();
    if (auto validator = ResumeValidator(head)) pending_ = PartialInfo{*validator, head.contentLength};
    if (infoMayExist_) {
        if (!saveInfo_(std::nullopt, error)) return false;
        infoMayExist_ = false;
    }
    return true;
}

bool PartialSink::write(const char* data, std::size_t size, std::string& error)
{
    // With infoAfter_ 1,048,576 and 1,048,000 bytes written, a 1,000-byte chunk calls
    // beforeKeeping_ once and stores the pending info before those bytes are written.
    if (file_.size() + size > infoAfter_) {
        if (!keeping_ && beforeKeeping_ && !beforeKeeping_(error)) return false;
        keeping_ = true;
        if (pending_) {
            // Set before saving, so even a failed save leaves the info counted as possibly
            // present.
            infoMayExist_ = true;
            if (!saveInfo_(pending_, error)) return false;
            pending_.reset();
            described_ = true;
        }
    }
    md5_.update(data, size);
    if (file_.write(data, size, error)) return true;
    // Taken here: the fetcher may write from a thread of its own.
    failure = TakeFileFailure();
    return false;
}
