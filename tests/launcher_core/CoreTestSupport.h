// Helpers of the core's tests: real temporary folders and files, ZIP archives written byte by
// byte (so that a test can make one lie about its sizes, CRC or method), a fetcher that serves
// bytes from memory through the real FetchGuard, and a window that records what it is told.
#pragma once

#include "Fetch.h"
#include "Start.h"
#include "Ui.h"
#include "util/Md5.h"

#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// Paths in the tests are UTF-8 strings, as the core's are; on Windows the standard library would
// read a narrow path in the ANSI code page instead.
inline fs::path P(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8Path(const fs::path& path)
{
    const std::u8string s = path.generic_u8string();
    return std::string(s.begin(), s.end());
}

// POSIX permission bits; on Windows only the write bits count (the read-only attribute).
inline void SetMode(const std::string& path, unsigned mode)
{
    std::error_code ec;
    fs::permissions(P(path), static_cast<fs::perms>(mode), ec);
}

// Whether the tests may mount file systems (root on Linux).
inline bool MayMount()
{
#ifdef _WIN32
    return false;
#else
    return ::geteuid() == 0;
#endif
}

// A tmpfs of the given options ("size=16m") mounted on dir while this lives, where the tests may
// mount (mounted() says whether it is).
class TempMount {
public:
    TempMount(const std::string& dir, const std::string& options)
    {
        if (MayMount() && std::system(("mount -t tmpfs -o " + options + " tmpfs '" + dir + "' 2>/dev/null").c_str()) == 0) dir_ = dir;
    }
    ~TempMount()
    {
        if (!dir_.empty()) std::system(("umount -l '" + dir_ + "'").c_str());
    }
    TempMount(const TempMount&) = delete;
    TempMount& operator=(const TempMount&) = delete;
    bool mounted() const { return !dir_.empty(); }

private:
    std::string dir_;
};

class TempDir {
public:
    TempDir()
    {
        static unsigned counter = 0;
        const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path()
                / ("core-test." + std::to_string(stamp % 1000000007ull) + "." + std::to_string(++counter));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) path_ = Utf8Path(candidate);
        }
    }
    ~TempDir()
    {
        if (path_.empty()) return;
        std::error_code ec;
        // Read-only entries left by a test would stop the removal.
        for (auto it = fs::recursive_directory_iterator(P(path_), ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec, ec);
        fs::remove_all(P(path_), ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

inline bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::error_code ec;
    fs::create_directories(P(path).parent_path(), ec);
    std::ofstream out(P(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(P(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below dir (files, links and empty folders), relative, sorted; links end in "@",
// folders in "/".
inline std::vector<std::string> EntriesBelow(const std::string& dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(P(dir), ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = Utf8Path(fs::relative(it->path(), P(dir)));
        if (it->is_symlink()) found.push_back(relative + "@");
        else if (it->is_directory()) {
            if (fs::is_empty(it->path())) found.push_back(relative + "/");
        } else found.push_back(relative);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// ---- ZIP archives ----------------------------------------------------------------------------

struct ZipItem {
    std::string name;
    std::string data;
    bool deflate = true;
    bool executable = false;
    // Lies an archive may tell:
    std::optional<std::uint64_t> statedSize;   // unpacked size in the central directory
    std::optional<std::uint32_t> statedCrc;
    std::optional<std::uint16_t> method;       // stored as this method number
    bool encrypted = false;
    bool utf8Flag = false;
};

inline void Put16(std::string& s, std::uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, std::uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
inline void Put64(std::string& s, std::uint64_t v)
{
    Put32(s, static_cast<std::uint32_t>(v));
    Put32(s, static_cast<std::uint32_t>(v >> 32));
}

inline std::string RawDeflate(const std::string& data)
{
    z_stream z {};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The archive's bytes. zip64 writes every size and offset through the ZIP64 extra field and end
// records, as archives over 4 GiB must.
inline std::string MakeZipBytes(const std::vector<ZipItem>& items, bool zip64 = false)
{
    std::string out, directory;
    for (const ZipItem& item : items) {
        const bool folder = !item.name.empty() && item.name.back() == '/';
        const bool deflated = item.deflate && !folder;
        const std::string body = deflated ? RawDeflate(item.data) : item.data;
        const std::uint16_t method = item.method.value_or(deflated ? 8 : 0);
        const std::uint32_t crc = item.statedCrc.value_or(static_cast<std::uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size()))));
        const std::uint64_t size = item.statedSize.value_or(item.data.size());
        const std::uint16_t flags = (item.encrypted ? 1 : 0) | (item.utf8Flag ? 0x800 : 0);
        const std::uint64_t offset = out.size();

        Put32(out, 0x04034b50);
        Put16(out, zip64 ? 45 : 20);
        Put16(out, flags);
        Put16(out, method);
        Put32(out, 0);
        Put32(out, crc);
        Put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(body.size()));
        Put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
        Put16(out, static_cast<std::uint32_t>(item.name.size()));
        Put16(out, 0);
        out += item.name;
        out += body;

        std::string extra;
        if (zip64) {
            Put16(extra, 1);
            Put16(extra, 24);
            Put64(extra, size);
            Put64(extra, body.size());
            Put64(extra, offset);
        }
        Put32(directory, 0x02014b50);
        Put16(directory, (3 << 8) | 45);  // made on a POSIX system
        Put16(directory, zip64 ? 45 : 20);
        Put16(directory, flags);
        Put16(directory, method);
        Put32(directory, 0);
        Put32(directory, crc);
        Put32(directory, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(body.size()));
        Put32(directory, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
        Put16(directory, static_cast<std::uint32_t>(item.name.size()));
        Put16(directory, static_cast<std::uint32_t>(extra.size()));
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put32(directory, static_cast<std::uint32_t>((folder ? 040755u : (item.executable ? 0100755u : 0100644u)) << 16));
        Put32(directory, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
        directory += item.name;
        directory += extra;
    }
    const std::uint64_t directoryOffset = out.size();
    out += directory;
    if (zip64) {
        const std::uint64_t zip64End = out.size();
        Put32(out, 0x06064b50);
        Put64(out, 44);
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, items.size());
        Put64(out, items.size());
        Put64(out, directory.size());
        Put64(out, directoryOffset);
        Put32(out, 0x07064b50);
        Put32(out, 0);
        Put64(out, zip64End);
        Put32(out, 1);
    }
    Put32(out, 0x06054b50);
    Put16(out, zip64 ? 0xFFFF : 0);
    Put16(out, zip64 ? 0xFFFF : 0);
    Put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(items.size()));
    Put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(items.size()));
    Put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory.size()));
    Put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directoryOffset));
    Put16(out, 0);
    return out;
}

// An item whose stated facts lie function changes.
inline ZipItem Lying(std::string name, std::string data, const std::function<void(ZipItem&)>& lie)
{
    ZipItem item{std::move(name), std::move(data)};
    lie(item);
    return item;
}

// ---- Fetching from memory ----------------------------------------------------------------------

// Serves addresses from memory, piece by piece, through the guard the core hands it: the seam a
// platform fetcher fills, with the network left out. The platform fetchers themselves are tested
// against real servers in the Qt tests.
class ServedFetcher : public Fetcher {
public:
    std::map<std::string, std::string> responses;   // address -> body; a missing address is a 404
    // An endless body: the generator is asked for pieces until the guard stops the fetch.
    std::map<std::string, std::function<std::string()>> endless;
    // Bodies that end early: the length announced, then only the body given here.
    std::map<std::string, std::pair<std::uint64_t, std::string>> cut;
    std::vector<std::string> requested;
    std::size_t pieceSize = 16384;
    // Ranges: an address with a validator here answers a range asked for with that validator as
    // a server that honours ranges does (206 and the rest); any other request gets the whole body
    // with this validator as its ETag.
    std::map<std::string, std::string> etags;
    // A head sent instead of the one above (a lying server), with the body as served otherwise.
    std::map<std::string, FetchResponseHead> heads;
    bool headsForRangesOnly = false;         // the lying head answers range requests only
    // A server that cannot continue: every request with a range for an address here is refused
    // with this status (416, say), as the platform fetchers refuse an error status.
    std::map<std::string, int> rangeStatuses;
    std::vector<FetchRange> ranges;          // what each request asked for
    std::uint64_t bodyBytes = 0;             // body bytes served, over all requests
    std::function<void(const std::string&)> onRequest;   // called with the address before each answer

    FetchResult fetchRange(const std::string& address, const FetchRange& range, FetchGuard& guard) override
    {
        if (onRequest) onRequest(address);
        ranges.push_back(range);
        if (const auto status = rangeStatuses.find(address); range.from > 0 && status != rangeStatuses.end()) {
            requested.push_back(address);
            return Refused(status->second);
        }
        const auto found = responses.find(address);
        const auto short_ = cut.find(address);
        const bool whole = found != responses.end() && short_ == cut.end();
        if (found == responses.end() && short_ == cut.end()) return fetch(address, guard);
        FetchResponseHead head;
        head.status = 200;
        std::uint64_t from = 0;
        if (const auto etag = etags.find(address); etag != etags.end()) {
            head.etag = etag->second;
            if (whole && range.from > 0 && range.from < found->second.size() && range.ifRange == etag->second) {
                from = range.from;
                head.status = 206;
                head.contentRange = "bytes " + std::to_string(from) + "-" + std::to_string(found->second.size() - 1) + "/"
                    + std::to_string(found->second.size());
            }
        }
        head.contentLength = (whole ? found->second.size() : short_->second.first) - from;
        if (const auto lie = heads.find(address); lie != heads.end() && (range.from > 0 || !headsForRangesOnly)) head = lie->second;
        if (!guard.respond(head)) {
            requested.push_back(address);
            FetchResult refused;
            refused.error = guard.reason();
            return refused;
        }
        skip_ = from;
        const FetchResult result = fetch(address, guard);
        skip_ = 0;
        return result;
    }

    FetchResult fetch(const std::string& address, FetchGuard& guard) override
    {
        requested.push_back(address);
        FetchResult result;
        if (auto e = endless.find(address); e != endless.end()) {
            for (;;) {
                const std::string piece = e->second();
                if (!guard.deliver(piece.data(), piece.size())) {
                    result.error = guard.reason();
                    return result;
                }
            }
        }
        const auto found = responses.find(address);
        const auto short_ = cut.find(address);
        if (found == responses.end() && short_ == cut.end()) return Refused(404);
        const std::string body = short_ != cut.end() ? short_->second.second : found->second.substr(skip_);
        if (!guard.announceLength(short_ != cut.end() ? short_->second.first : body.size())) {
            result.error = guard.reason();
            return result;
        }
        for (std::size_t at = 0; at < body.size(); at += pieceSize) {
            bodyBytes += std::min(pieceSize, body.size() - at);
            if (!guard.deliver(body.data() + at, std::min(pieceSize, body.size() - at)) || !guard.tick()) {
                result.error = guard.reason();
                return result;
            }
        }
        if (!guard.finish()) {
            result.error = guard.reason();
            return result;
        }
        result.ok = true;
        return result;
    }

private:
    static FetchResult Refused(int status)
    {
        FetchResult result;
        result.error = "HTTP status " + std::to_string(status);
        result.failure = FetchFailure::HttpStatus;
        result.httpStatus = status;
        return result;
    }
    std::size_t skip_ = 0;
};

class RecordingUi : public LauncherUi {
public:
    std::vector<std::string> lines, questions, messages;
    std::vector<ServerChoice> servers;
    std::vector<LauncherEvent> events;
    bool consent = true;
    int progressCalls = 0;

    void reportLine(const std::string& line) override { lines.push_back(line); }
    void event(const LauncherEvent& e) override
    {
        events.push_back(e);
        LauncherUi::event(e);
    }
    const LauncherEvent* lastFailure() const
    {
        for (auto e = events.rbegin(); e != events.rend(); ++e)
            if (e->kind == EventKind::Failure) return &*e;
        return nullptr;
    }
    void progress(const UpdateProgress&) override { ++progressCalls; }
    bool askConsent(const std::string& question) override
    {
        questions.push_back(question);
        return consent;
    }
    void showServers(const std::vector<ServerChoice>& s) override { servers = s; }
    void tell(const std::string& message, bool) override { messages.push_back(message); }

    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) found.push_back(l);
        return found;
    }
    std::string text() const
    {
        std::string t;
        for (const std::string& l : lines) t += l + "\n";
        return t;
    }
};

// What the starts of the core's tests share: the lists at http://h/, the launcher "game" in the
// client folder, a 5 s timeout, the fetcher and the window; each test adds what its case needs.
inline StartContext TestStartContext(const std::string& client, const std::string& desktop, Fetcher& fetcher, LauncherUi& ui)
{
    StartContext context;
    context.settings.present = true;
    context.settings.gameListUrl = "http://h/List.txt";
    context.settings.patchListUrl = "http://h/PatchList.txt";
    context.selfPath = client + "/game";
    context.clientDir = client;
    context.desktopDir = desktop;
    context.timeoutSeconds = 5;
    context.fetcher = &fetcher;
    context.ui = &ui;
    return context;
}
