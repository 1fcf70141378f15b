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
#include <optional>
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
    PartialSink(NewFile& file, SaveInfo saveInfo, bool infoMayExist, std::uint64_t infoAfterBytes)
        : file_(file), saveInfo_(std::move(saveInfo)), infoMayExist_(infoMayExist), infoAfter_(infoAfterBytes)
    {
    }

    // Digests the bytes already in the file, to go on from its end; false when unreadable.
    bool adoptKept();
    // Empties the file, to fetch it whole.
    bool restart(std::string& error);
    // The range to ask for: the kept length with info's validator, when resuming.
    void resumeWith(const PartialInfo& info) { kept_ = info; }

    bool begin(const FetchResponseHead& head, std::string& error) override;
    bool write(const char* data, std::size_t size, std::string& error) override;

    std::uint64_t base() const { return base_; }
    // The server's answer to the range did not fit the kept bytes: they are worth nothing.
    bool rangeRefused() const { return rangeRefused_; }
    std::string hex() { return md5_.hexDigest(); }
    // Whether an info file may be there now.
    bool infoMayExist() const { return infoMayExist_; }
    FileFailure failure = FileFailure::None;   // why a write failed (disk full, no permission)

private:
    NewFile& file_;
    SaveInfo saveInfo_;
    Md5 md5_;
    std::optional<PartialInfo> kept_;
    std::optional<PartialInfo> pending_;   // a whole response's info, not stored yet
    bool infoMayExist_;
    std::uint64_t infoAfter_;
    std::uint64_t base_ = 0;   // the bytes before this response's body
    bool rangeRefused_ = false;
};
