// Checking what a live web server serves, as a launcher would read it: both lists fetched and read
// by the launcher core (the same limits, the same signature check), then every update entry
// fetched and compared with its digest, a bounded number at once, each over its own fetcher.
// Plain C++ over the launcher core: the tool's window and its command line both run it.
#pragma once

#include "Fetch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the tool's saved settings say about the lists it publishes.
struct CheckSettings {
    std::string serverListUrl, patchListUrl;   // GBK, as the launcher record carries them
    bool signing = false;                      // "签名更新列表" is on
    std::string publicPoint;                   // the operator's key when signing; empty: unreadable
    // The sequences of the signatures the tool last wrote beside its own lists, when it has.
    std::optional<std::uint64_t> lastServerListSequence, lastPatchListSequence;
};

enum class ListName { ServerList, PatchList };

enum class ListFindingKind {
    Unreachable,    // the list could not be fetched (detail: why)
    Unreadable,     // fetched, but the launcher cannot read it
    NotSigned,      // signing is on and the launcher refuses the list as not signed by its key
    KeyUnreadable,  // signing is on, but the tool's public key could not be read
    ServerDropped,  // a server line the launcher drops
    ServerUnplayable,  // a server whose host or port the launcher would not hand to the game
    EntryDropped,   // an update line the launcher drops
    Older           // the signature's sequence is older than the one the tool last wrote
};

struct ListFinding {
    ListName list = ListName::ServerList;
    ListFindingKind kind = ListFindingKind::Unreachable;
    std::string detail;   // UTF-8, plain: the reason, the line, the server
};

enum class EntryVerdict {
    Served,       // the whole body arrived and its digest is the list's
    HttpStatus,   // a status other than 2xx
    WrongBytes,   // whole, but another digest (html tells whether it looked like a web page)
    CutShort,     // ended before its announced length, or without a body
    TooSlow,      // stalled, or no answer in time
    BadAddress,   // the address does not parse (the launcher or the fetcher refuses it)
    Refused,      // the launcher refuses the entry itself (its folder, name, type or digest)
    Failed,       // no answer: the host is unknown, the connection was refused, TLS failed...
    NotChecked    // the check was cancelled first
};

struct EntryFinding {
    int index = 0;            // 1-based among the entries the launcher keeps
    int type = 0;
    std::string path;         // the client path the entry writes, UTF-8, plain
    std::string address;      // UTF-8, plain
    std::string md5;          // the list's digest
    EntryVerdict verdict = EntryVerdict::Failed;
    int httpStatus = 0;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;   // Content-Length, when sent
    std::string actualMd5;    // for WrongBytes
    bool html = false;        // the body looked like a web page
    std::string detail;       // the technical account of a failure
};

struct CheckReport {
    std::vector<ListFinding> lists;
    std::vector<EntryFinding> entries;   // every entry, in list order
    std::uint64_t bytes = 0;             // body bytes received for the entries
    double seconds = 0;
    bool cancelled = false;              // stopped before every entry was checked
};

struct ServerCheckProgress {
    std::size_t entriesDone = 0, entriesTotal = 0;
    std::uint64_t bytes = 0;
    double mibPerSecond = 0;
};

struct CheckOptions {
    // One fetcher for each connection; each is used by one thread at a time.
    std::function<std::unique_ptr<Fetcher>()> makeFetcher;
    int connections = 4;            // entries fetched at once, 1 to kMaxCheckConnections
    double timeoutSeconds = 30;     // the launcher's stall timeout
    // Called on the thread that runs the check, between entries and at least every
    // progressInterval while they are fetched.
    std::function<void(const ServerCheckProgress&)> progress;
    std::chrono::milliseconds progressInterval{100};
    const std::atomic<bool>* cancel = nullptr;
};

constexpr int kMaxCheckConnections = 16;

// Runs the whole check. Returns when every entry was checked or the check was cancelled; every
// wait is bounded by the fetch limits.
CheckReport RunCheck(const CheckSettings& settings, const CheckOptions& options);

// Whether anything found is a fault (a cancelled check that found none is not done either).
bool HasFaults(const CheckReport& report);
// The faults as report lines, one a finding, English: "List.txt: not signed: ...",
// "Data/a.dat: HTTP status 404 (http://...)".
std::vector<std::string> FindingLines(const CheckReport& report);
// What was found for one entry, English: "HTTP status 404", "wrong bytes: digest ...".
std::string EntryFindingText(const EntryFinding& finding);
const char* ListFileName(ListName list);
