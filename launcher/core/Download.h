// Downloading an entry's file: into its kept download (Partial.h) in the download folder of its
// target's folder, going on from what an earlier run kept, until the file is whole and has the
// entry's digest.
#pragma once

#include "ApplyParts.h"
#include "Partial.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

// The download folder of a target folder, with the names it held when opened and those kept
// since: a name it does not hold is never looked up there.
struct DownloadFolder {
    FolderHandle folder;
    std::set<std::string> names;
    bool listed = false;
    // Called before a download here grows past its first MiB (PartialSink), to note the folder.
    PartialSink::BeforeKeeping beforeKeeping;

    // Opens (and makes) the download folder of parent.
    static std::optional<DownloadFolder> Open(const FolderHandle& parent, std::string& error);
    bool mayHold(const std::string& name) const { return !listed || names.count(name) > 0; }
};

class Downloader {
public:
    Downloader(const UpdateContext& context, EntryLog& log) : c_(context), log_(log) {}

    // The file of entry.url once it is whole with the entry's digest, finished with mode, for
    // the caller to put in place; nullptr with error (and the problem noted in the log)
    // otherwise. Kept bytes that a server's answer or the digest proves worthless are dropped and
    // the file is fetched whole once more; bytes that cannot be resumed go when the fetch fails.
    std::unique_ptr<NewFile> download(const PatchEntry& entry, DownloadFolder& folder, unsigned mode, std::string& error);

private:
    std::unique_ptr<NewFile> downloadOnce(const PatchEntry& entry, DownloadFolder& downloads, unsigned mode, bool& again, std::string& error);
    FetchResult fetch(const PatchEntry& entry, const FetchRange& range, PartialSink& sink);
    bool resumePoint(const PatchEntry& entry, const DownloadFolder& downloads, const std::string& infoName, NewFile& file,
        PartialSink& sink, FetchRange& range, std::string& error);

    const UpdateContext& c_;
    EntryLog& log_;
};
