/*
 * Compares two client folders file by file: each folder is listed into sorted relative paths with
 * sizes, and files are paired by path. Only the files whose digest matters are queued for
 * DigestAll, which spreads them over worker threads while the calling thread reports progress and
 * polls for a cancel. Digests are written straight into the TreeFile records through pointers, and
 * the pairs then sort each new file into added or changed. Old files never paired are reported as
 * onlyInOld.
 */
#include "ClientTree.h"

#include "PathText.h"
#include "util/Md5.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Digests a set of files on worker threads while the calling thread reports progress and asks
// the observer about cancelling, every 100 ms and once at the end.
struct DigestJob {
    // Each job's result pointer targets the md5 field of a TreeFile owned by the caller, which
    // must outlive the job.
    std::string path;      // full path, UTF-8
    std::uint64_t size;
    std::string* result;
};

// Returns false, with refusals added, when a file cannot be read or the observer cancels. A read
// failure takes precedence over a cancel.
bool DigestAll(std::vector<DigestJob>& jobs, ReleaseObserver& observer, unsigned threads, Refusals& refusals)
{
    std::uint64_t bytesTotal = 0;
    for (const auto& j : jobs) bytesTotal += j.size;
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytesDone{0}, filesDone{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::size_t running = 0;
    Refusals failed;

    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            // stop is checked before each job, so after a failure or a cancel no new file is
            // started.
            if (i >= jobs.size() || stop) break;
            std::uint64_t counted = 0;
            const Md5Result r = FileMd5(jobs[i].path, [&](std::uint64_t done, std::uint64_t) {
                // counted holds the last reported figure, so only the growth is added: reports of
                // 4 MiB and then 8 MiB add 4 and 4.
                bytesDone += done - counted;
                counted = done;
                // Returning false aborts the digest in progress, so a stop also ends long files
                // midway.
                return !stop.load();
            });
            if (r.status == Md5Status::Ok) {
                *jobs[i].result = r.hex;
            } else if (r.status == Md5Status::Unreadable) {
                std::lock_guard lock(mutex);
                // The shared failure list is only touched under the mutex. Setting stop makes the
                // other workers' digests end too.
                failed.push_back({RefusalKind::Unreadable, jobs[i].path, r.error});
                stop = true;
            }
            ++filesDone;
        }
        std::lock_guard lock(mutex);
        --running;
        wake.notify_all();
    };

    const ProgressClock clock(ReleaseStep::Digesting);
    // The thread count is clamped to at least 1 and at most the number of jobs: 2 threads with 1
    // job give 1, and with no jobs one worker exits at once.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(jobs.size(), 1))));
    std::vector<std::thread> pool;
    running = threads;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    bool cancelled = false;
    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            wake.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            // The lock is released while the observer runs, so workers can still decrement
            // running.
            observer.progress(clock.figures(filesDone, jobs.size(), bytesDone, bytesTotal));
            if (!cancelled && observer.cancelled()) {
                cancelled = true;
                stop = true;
            }
            lock.lock();
        }
    }
    for (auto& t : pool) t.join();
    // A final report after the join, so the observer sees the last totals.
    observer.progress(clock.figures(filesDone, jobs.size(), bytesDone, bytesTotal));
    if (!failed.empty()) {
        refusals.insert(refusals.end(), failed.begin(), failed.end());
        return false;
    }
    if (cancelled) {
        refusals.push_back({RefusalKind::Cancelled, {}, {}});
        return false;
    }
    return true;
}

} // namespace

// Sorted by byte order of the UTF-8 relative paths. A file whose size cannot be read, or a folder
// that cannot be walked, abandons the whole listing.
std::optional<std::vector<TreeFile>> ListTree(const std::string& root, Refusals& refusals)
{
    const fs::path base = FsPath(root);
    std::error_code ec;
    if (!fs::is_directory(base, ec)) {
        refusals.push_back({RefusalKind::FolderMissing, root, {}});
        return std::nullopt;
    }
    std::vector<TreeFile> files;
    fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        // A link to a file is digested as the file it leads to; links to folders are not walked.
        if (!it->is_regular_file(statError)) continue;
        const std::uint64_t size = it->file_size(statError);
        if (statError) {
            refusals.push_back({RefusalKind::Unreadable, Utf8(it->path()), statError.message()});
            return std::nullopt;
        }
        files.push_back({Utf8(it->path().lexically_relative(base)), size, {}});
    }
    if (ec) {
        refusals.push_back({RefusalKind::Unreadable, root, ec.message()});
        return std::nullopt;
    }
    std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
    return files;
}

TreeDiff CompareTrees(const std::string& oldRoot, const std::string& newRoot, ReleaseObserver& observer,
    unsigned threads)
{
    TreeDiff diff;
    auto oldFiles = ListTree(oldRoot, diff.refusals);
    auto newFiles = ListTree(newRoot, diff.refusals);
    // Both listings are attempted first, so a missing folder on either side is reported.
    if (!oldFiles || !newFiles) return diff;

    // Matched paths are erased below, so what remains is exactly the files missing from the new
    // folder, still in path order.
    std::map<std::string, TreeFile*> oldByPath;
    for (auto& f : *oldFiles) oldByPath.emplace(f.path, &f);

    // Only what decides the comparison or goes into the list is digested: a file only in the old
    // folder is not, nor the old side of a file whose size changed.
    std::vector<DigestJob> jobs;
    // The pointers target elements of oldFiles and newFiles, which are not resized after this
    // point, so they stay valid.
    std::vector<std::pair<TreeFile*, TreeFile*>> pairs;   // new, old (null when new)
    for (auto& f : *newFiles) {
        const auto found = oldByPath.find(f.path);
        TreeFile* old = found == oldByPath.end() ? nullptr : found->second;
        if (old) oldByPath.erase(found);
        pairs.emplace_back(&f, old);
        jobs.push_back({Utf8(FsPath(newRoot) / FsPath(f.path)), f.size, &f.md5});
        // The old file is digested only when the sizes match; a different size already marks the
        // file as changed.
        if (old && old->size == f.size) jobs.push_back({Utf8(FsPath(oldRoot) / FsPath(old->path)), old->size, &old->md5});
    }
    // Big files first, so that the two threads end together rather than one waiting on the last.
    std::stable_sort(jobs.begin(), jobs.end(), [](const DigestJob& a, const DigestJob& b) { return a.size > b.size; });
    // On failure the refusals are returned with the lists left empty, so a partial comparison is
    // never reported as complete.
    if (!DigestAll(jobs, observer, threads, diff.refusals)) return diff;
    for (const auto& j : jobs) {
        ++diff.filesDigested;
        diff.bytesDigested += j.size;
    }

    for (const auto& [now, old] : pairs) {
        // The size test comes first, so a changed file whose old digest was never computed is
        // still compared correctly.
        if (!old) diff.added.push_back(*now);
        else if (old->size != now->size || old->md5 != now->md5) diff.changed.push_back(*now);
    }
    for (const auto& [path, old] : oldByPath) diff.onlyInOld.push_back(*old);
    return diff;
}
