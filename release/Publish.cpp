/*
 * Publishes the update files named by the list entries into a web root, then writes or removes the
 * lists, and optionally prunes stale content-named files. Each entry's address is mapped to a path
 * below the web root by stripping the root address and percent-decoding the rest. The source file
 * is taken from fromDir by file name alone. Every entry is checked before any copy starts, and any
 * refusal at that stage returns with nothing written. Copies then go through a temporary name and
 * a hard link, and the first failure stops the run.
 */
#include "Publish.h"

#include "MakePatch.h"

#include "util/FileIo.h"
#include "PathText.h"
#include "util/Md5.h"
#include "util/SafePath.h"

#include <filesystem>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

// One pending copy, kept in a map keyed by relative path so copies run in path order.
struct Copy {
    std::string relative;
    fs::path source, target;
    std::uint64_t size;
};

} // namespace

PublishResult Publish(const PublishRequest& request, ReleaseObserver& observer)
{
    PublishResult result;
    const fs::path root = FsPath(request.webRoot), from = FsPath(request.fromDir);
    std::error_code ec;
    // Both folders are checked before any entry, so a missing one is reported even when the other
    // is also missing.
    for (const auto& [dir, text] : {std::pair{root, request.webRoot}, std::pair{from, request.fromDir}})
        if (!fs::is_directory(dir, ec)) result.refusals.push_back({RefusalKind::FolderMissing, text, {}});
    if (!result.ok()) return result;

    std::string prefix = request.webRootUrl;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::map<std::string, Copy> copies;
    std::set<std::string> named;
    for (const PatchEntry& e : request.entries) {
        if (e.url.compare(0, prefix.size(), prefix) != 0) {
            result.elsewhere.push_back(e.url);
            continue;
        }
        const auto relative = PercentDecode(std::string_view(e.url).substr(prefix.size()));
        if (!relative || !IsSafeRelativePath(*relative)) {
            result.refusals.push_back({RefusalKind::UnsafeName, e.url, {}});
            continue;
        }
        // An address named twice is handled once; the set also guards those files from pruning
        // later.
        if (!named.insert(*relative).second) continue;
        const fs::path target = root / FsPath(*relative);
        // A name already in the web root is never overwritten: the same digest counts as already
        // there, other bytes or an unreadable file are refused.
        if (fs::exists(target, ec)) {
            const Md5Result there = FileMd5(Utf8(target));
            if (there.status == Md5Status::Ok && there.hex == e.md5) result.alreadyThere.push_back(*relative);
            else if (there.status == Md5Status::Ok) result.refusals.push_back({RefusalKind::PublishedOtherBytes, *relative, {}});
            else result.refusals.push_back({RefusalKind::Unreadable, Utf8(target), there.error});
            continue;
        }
        const fs::path source = from / FsPath(*relative).filename();
        const Md5Result digest = FileMd5(Utf8(source));
        if (digest.status != Md5Status::Ok)
            result.refusals.push_back({RefusalKind::SourceMissing, Utf8(source), digest.error});
        else if (digest.hex != e.md5)
            result.refusals.push_back({RefusalKind::SourceOtherBytes, Utf8(source), {}});
        else
            copies[*relative] = {*relative, source, target, fs::file_size(source, ec)};
    }
    // Any refusal from checking ends the run here, before the first copy.
    if (!result.ok()) return result;

    std::uint64_t bytesTotal = 0, bytesDone = 0, filesDone = 0;
    for (const auto& [name, c] : copies) bytesTotal += c.size;
    const ProgressClock clock(ReleaseStep::Copying);
    for (const auto& [name, c] : copies) {
        if (observer.cancelled()) {
            result.refusals.push_back({RefusalKind::Cancelled, {}, {}});
            return result;
        }
        fs::create_directories(c.target.parent_path(), ec);
        // The temporary sits in the target's own folder, so the hard link stays on one file
        // system.
        const fs::path temp = c.target.parent_path() / FsPath("~publish-" + Utf8(c.target.filename()));
        fs::copy_file(c.source, temp, fs::copy_options::overwrite_existing, ec);
        // A hard link never replaces a name that appeared meanwhile: the file stays whole or absent.
        if (!ec) fs::create_hard_link(temp, c.target, ec);
        std::error_code ignored;
        // The temporary goes whether or not the link was made; a made link keeps the bytes under
        // the target name.
        fs::remove(temp, ignored);
        // Files copied before this one stay in place and remain listed in copied.
        if (ec) {
            result.refusals.push_back({RefusalKind::WriteFailed, Utf8(c.target), ec.message()});
            return result;
        }
        result.copied.push_back(name);
        bytesDone += c.size;
        observer.progress(clock.figures(++filesDone, copies.size(), bytesDone, bytesTotal));
    }

    // The lists come only after every update file, so a list never names a file that is not yet
    // there.
    for (const PublishedList& list : request.lists) {
        const fs::path target = root / FsPath(list.name);
        std::string error;
        // nullopt means the list must be absent: an existing file is removed, a missing one is
        // fine.
        if (!list.bytes) {
            if (fs::exists(target, ec) && !fs::remove(target, ec)) {
                result.refusals.push_back({RefusalKind::WriteFailed, Utf8(target), ec.message()});
                return result;
            }
            continue;
        }
        if (!WriteFileAtomic(Utf8(target), *list.bytes, error)) {
            result.refusals.push_back({RefusalKind::WriteFailed, Utf8(target), error});
            return result;
        }
        result.listsWritten.push_back(list.name);
    }

    if (request.pruneOlderThanDays) {
        // Matches names such as "patch-" followed by 32 lowercase hex digits and then ".zip";
        // uppercase hex or a name with no digest does not match.
        static const std::regex contentNamed(".*-[0-9a-f]{32}(\\.[^/]*)?");
        // The cutoff lies days times 24 hours before now, so 7 days gives 168 hours.
        const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24) * *request.pruneOlderThanDays;
        std::vector<fs::path> old;
        // A walk error ends the walk quietly; pruning never adds a refusal.
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e;
            if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
            const std::string relative = Utf8(it->path().lexically_relative(root));
            // Both sides are '/'-separated UTF-8, so a path named by an entry is compared exactly.
            if (named.count(relative) || !std::regex_match(Utf8(it->path().filename()), contentNamed)) continue;
            // Paths are collected first and removed only after the walk ends, so the iterator
            // never sees entries vanish.
            if (it->last_write_time(e) < cutoff && !e) old.push_back(it->path());
        }
        for (const fs::path& p : old) {
            if (fs::remove(p, ec)) result.pruned.push_back(Utf8(p.lexically_relative(root)));
        }
    }
    return result;
}
