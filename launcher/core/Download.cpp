#include "Download.h"

#include "Limits.h"
#include "Problems.h"
#include "Text.h"

std::optional<DownloadFolder> DownloadFolder::Open(const FolderHandle& parent, std::string& error)
{
    auto folder = parent.openBelow(kPartialFolderName, true, error);
    if (!folder) return std::nullopt;
    DownloadFolder d{std::move(*folder), {}, false, {}};
    std::string why;
    if (auto names = d.folder.list(why)) {
        d.names.insert(names->begin(), names->end());
        d.listed = true;
    }
    return d;
}

std::unique_ptr<NewFile> Downloader::download(const PatchEntry& entry, DownloadFolder& folder, unsigned mode, std::string& error)
{
    if (!c_.fetcher) {
        error = ShownGbk(entry.url) + ": no fetcher";
        log_.note(Problem::Other);
        return nullptr;
    }
    bool again = false;
    auto file = downloadOnce(entry, folder, mode, again, error);
    if (file || !again) return file;
    log_.report("restarting: " + log_.shown() + ": " + PlainText(error));
    error.clear();
    log_.forget();
    return downloadOnce(entry, folder, mode, again, error);
}

std::unique_ptr<NewFile> Downloader::downloadOnce(const PatchEntry& entry, DownloadFolder& downloads, unsigned mode, bool& again,
    std::string& error)
{
    const FolderHandle& folder = downloads.folder;
    const std::string infoName = PartialInfoName(entry.url, entry.md5);
    auto file = folder.continueFile(PartialName(entry.url, entry.md5), error);
    if (!file) return nullptr;
    const auto saveInfo = [&](const std::optional<PartialInfo>& info, std::string& why) {
        return info ? StoreSmallFile(folder, infoName, PartialInfoText(entry.url, entry.md5, *info), why)
                    : RemoveIfPresent(folder, infoName, why);
    };
    PartialSink sink(*file, saveInfo, downloads.mayHold(infoName), c_.resumeInfoAfterBytes, downloads.beforeKeeping);
    bool infoRemoved = false;
    const auto removeInfo = [&] {
        std::string ignored;
        infoRemoved = sink.infoMayExist() && RemoveIfPresent(folder, infoName, ignored);
    };
    // What the download folder holds now, for the next look.
    const auto settle = [&](std::unique_ptr<NewFile> result) {
        if (sink.infoMayExist() && !infoRemoved) downloads.names.insert(infoName);
        else downloads.names.erase(infoName);
        return result;
    };
    // Nothing kept worth having, or the download failed for good: no trace stays.
    const auto drop = [&] {
        file->discard();
        removeInfo();
    };
    FetchRange range;
    if (!resumePoint(entry, downloads, infoName, *file, sink, range, error)) return settle(nullptr);
    // Bytes kept that already make the whole file (a run killed after the last one) need no fetch.
    if (range.from > 0 || file->size() == 0) {
        const FetchResult result = fetch(entry, range, sink);
        if (!result.ok) {
            error = ShownGbk(entry.url) + ": " + PlainText(result.error);
            log_.httpStatus = result.httpStatus;
            log_.note(ProblemOf(result, sink.failure));
            // A server that cannot continue the kept bytes refuses the range (416, or any error
            // status to it): they are worth nothing, as a part that does not fit them.
            again = sink.rangeRefused() || (range.from > 0 && result.failure == FetchFailure::HttpStatus);
            // Only bytes a later run can go on from stay: with their validator in an info file.
            if (again || !sink.resumable()) drop();
            return settle(nullptr);
        }
    }
    const std::string actual = sink.hex();
    if (actual != entry.md5) {
        error = ShownGbk(entry.url) + ": digest " + actual + " does not match the list's " + ShownGbk(entry.md5);
        log_.note(Problem::DigestMismatch);
        again = sink.base() > 0;   // bytes of an earlier run were part of it
        drop();
        return settle(nullptr);
    }
    removeInfo();
    if (!file->finish(mode, error)) return settle(nullptr);
    return settle(std::move(file));
}

FetchResult Downloader::fetch(const PatchEntry& entry, const FetchRange& range, PartialSink& sink)
{
    FetchLimits limits;
    limits.stallTimeout = std::chrono::milliseconds(static_cast<long long>(c_.timeoutSeconds * 1000));
    limits.stallBytes = kStallBytes;
    UpdateProgress progress;
    progress.file = log_.shown();
    progress.index = log_.index();
    progress.count = log_.count();
    FetchGuard guard(limits, sink, c_.cancel, [&](std::uint64_t done, std::optional<std::uint64_t> total) {
        if (!c_.ui) return;
        progress.done = sink.base() + done;
        progress.total = total ? std::optional<std::uint64_t>(sink.base() + *total) : std::nullopt;
        c_.ui->progress(progress);
    });
    if (range.from > 0) log_.report("resuming: " + log_.shown() + " from byte " + std::to_string(range.from));
    log_.report({}, EventKind::Connecting, log_.shown());
    return WithGuardsKind(c_.fetcher->fetchRange(GbkToUtf8(entry.url), range, guard), guard);
}

// The range to ask for: the end of the kept bytes, when their info names this entry and a
// validator; otherwise the file is emptied to be fetched whole. range.from stays 0 with bytes
// kept when they already make the whole file.
bool Downloader::resumePoint(const PatchEntry& entry, const DownloadFolder& downloads, const std::string& infoName, NewFile& file,
    PartialSink& sink, FetchRange& range, std::string& error)
{
    if (file.size() == 0 || !downloads.mayHold(infoName)) return sink.restart(error);
    std::string why;
    const auto text = ReadSmallFile(downloads.folder, infoName, why);
    const auto info = text ? ParsePartialInfo(*text, entry.url, entry.md5) : std::nullopt;
    if (!info || (info->total && file.size() > *info->total) || !sink.adoptKept()) return sink.restart(error);
    sink.resumeWith(*info);
    if (info->total && file.size() == *info->total) return true;   // killed after the last byte
    range.from = file.size();
    range.ifRange = info->validator;
    return true;
}
