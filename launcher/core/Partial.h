// Downloads kept across runs. The bytes of an unfinished download stay in the folder
// "~launcher.partial" of its target folder as "~launcher.partial-<key>", the key the MD5 of the
// entry's address and digest, beside a small "<name>.info" that holds the address, the digest,
// the validator the server gave for those bytes (a strong ETag, else Last-Modified) and the
// announced total. The next run asks for the rest with Range and If-Range; the info is read as
// untrusted input, and the digest of the kept bytes is always recomputed from the disk.
#pragma once

#include "ClientFolder.h"
#include "Fetch.h"
#include "util/Md5.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Downloads are written in this small folder of their target folder and renamed into place from
// it: creating and renaming names there costs no search through a big folder, which Windows file
// systems (and Wine above all) pay for every name that is not there yet.
constexpr const char* kPartialFolderName = "~launcher.partial";
constexpr const char* kPartialPrefix = "~launcher.partial-";
constexpr const char* kPartialInfoSuffix = ".info";
// The temporary name an info file is written under before it replaces the last one.
constexpr const char* kPartialInfoTemporaryPrefix = "~launcher.info-";

// The kept download of address (as the list spells it) with digest.
std::string PartialName(std::string_view address, std::string_view digest);
std::string PartialInfoName(std::string_view address, std::string_view digest);

struct PartialInfo {
    std::string validator;                // sent as If-Range
    std::optional<std::uint64_t> total;   // the whole file's length, when the server told
};

std::string PartialInfoText(std::string_view address, std::string_view digest, const PartialInfo& info);
// nullopt unless text is a well-formed info for exactly this address and digest.
std::optional<PartialInfo> ParsePartialInfo(std::string_view text, std::string_view address, std::string_view digest);

// The validator a response gives for its bytes: a strong ETag, else Last-Modified; nullopt when
// it gives neither in a form fit to send back (printable, at most a line's worth).
std::optional<std::string> ResumeValidator(const FetchResponseHead& head);

// The info file's small-file operations, through the folder layer (no link followed): read when
// at most kMaxPartialInfoBytes, replaced whole, removed when there.
constexpr std::uint64_t kMaxPartialInfoBytes = 16 * 1024;
std::optional<std::string> ReadSmallFile(const FolderHandle& folder, const std::string& name, std::string& error);
bool StoreSmallFile(const FolderHandle& folder, const std::string& name, const std::string& content, std::string& error);
bool RemoveIfPresent(const FolderHandle& folder, const std::string& name, std::string& error);

// The folders below the client folder that may hold kept downloads, noted by the launcher in this
// file of the client folder (one "/"-joined path a line) before a download there grows past its
// first MiB: the sweep at start visits them whatever the list names by then. The file is read as
// untrusted input: one larger than kMaxKeptFoldersBytes, or not a regular file, names nothing, and
// a line counts only as a normalized safe path that names none of the launcher's own files.
constexpr const char* kKeptFoldersName = "~launcher.kept-folders";
constexpr std::uint64_t kMaxKeptFoldersBytes = 64 * 1024;

// Whether line may name a folder of kept downloads.
bool IsKeptFolderLine(std::string_view line);
// The folders the notes in root name. asWritten: set when the notes are exactly what
// StoreKeptFolders writes for them (no notes at all for none).
std::set<std::string> ReadKeptFolders(const FolderHandle& root, bool* asWritten = nullptr);
// Replaces the notes by folders, written aside and renamed into place, or removes them when
// folders is empty.
bool StoreKeptFolders(const FolderHandle& root, const std::set<std::string>& folders, std::string& error);

// The notes as one run of the applier keeps them: read when a download first grows past its
// first MiB, and from then on a folder where nothing is kept any more is no longer named (a run of
// small downloads leaves the notes to the sweep at the next start).
class KeptFolderNotes {
public:
    explicit KeptFolderNotes(const FolderHandle& root) : root_(root) {}
    // Before bytes are kept in folder's download folder.
    bool add(const std::string& folder, std::string& error);
    // Nothing is kept in folder any more.
    void release(const std::string& folder);

private:
    const FolderHandle& root_;
    std::optional<std::set<std::string>> folders_;
};

struct ContentRange {
    std::uint64_t first = 0, last = 0, total = 0;
};
// "bytes first-last/total" exactly, with first <= last < total.
std::optional<ContentRange> ParseContentRange(std::string_view text);

// Where a kept download's bytes go: appended after a matching 206, or from the start again after
// a whole response. Digests what the file holds.
class PartialSink : public FetchSink {
public:
    // saveInfo stores the info for the kept bytes and those that follow (nullopt: removes it).
    using SaveInfo = std::function<bool(const std::optional<PartialInfo>&, std::string&)>;
    // infoMayExist: an info file may be there (from an earlier run), to be removed when the bytes
    // it names go.
    // infoAfterBytes: a whole response's info is stored once more than this many of its bytes are
    // kept; a download cut before then starts over next time, which costs less than an info file
    // written and removed for every small file.
    // beforeKeeping: called once before the file first grows past infoAfterBytes (the folder is
    // noted then); false with a reason stops the fetch.
    using BeforeKeeping = std::function<bool(std::string&)>;
    PartialSink(NewFile& file, SaveInfo saveInfo, bool infoMayExist, std::uint64_t infoAfterBytes, BeforeKeeping beforeKeeping = {})
        : file_(file), saveInfo_(std::move(saveInfo)), beforeKeeping_(std::move(beforeKeeping)), infoMayExist_(infoMayExist),
          infoAfter_(infoAfterBytes)
    {
    }

    // Digests the bytes already in the file, to go on from its end; false when unreadable.
    bool adoptKept();
    // Empties the file, to fetch it whole.
    bool restart(std::string& error);
    // The range to ask for: the kept length with info's validator, when resuming.
    void resumeWith(const PartialInfo& info)
    {
        kept_ = info;
        described_ = true;
    }

    bool begin(const FetchResponseHead& head, std::string& error) override;
    bool write(const char* data, std::size_t size, std::string& error) override;

    std::uint64_t base() const { return base_; }
    // The server's answer to the range did not fit the kept bytes: they are worth nothing.
    bool rangeRefused() const { return rangeRefused_; }
    std::string hex() { return md5_.hexDigest(); }
    // Whether an info file may be there now.
    bool infoMayExist() const { return infoMayExist_; }
    // Whether the bytes in the file can be resumed: an info file with their validator describes
    // them. Bytes that cannot go as soon as their fetch fails.
    bool resumable() const { return described_ && file_.size() > 0; }
    FileFailure failure = FileFailure::None;   // why a write failed (disk full, no permission)

private:
    NewFile& file_;
    SaveInfo saveInfo_;
    BeforeKeeping beforeKeeping_;
    Md5 md5_;
    std::optional<PartialInfo> kept_;
    std::optional<PartialInfo> pending_;   // a whole response's info, not stored yet
    bool infoMayExist_;
    std::uint64_t infoAfter_;
    std::uint64_t base_ = 0;   // the bytes before this response's body
    bool rangeRefused_ = false;
    bool keeping_ = false;     // beforeKeeping has been called
    bool described_ = false;   // the info on disk is the one of the file's bytes
};
