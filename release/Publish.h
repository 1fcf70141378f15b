// Publishing to a folder a web server serves: the update files first, then the lists, each put in
// place whole, so a launcher starting at any moment reads either the previous publication or the
// new one. A name the folder already holds is never given other bytes.
#pragma once

#include "Progress.h"
#include "Refusal.h"

#include "util/ListFiles.h"

#include <optional>
#include <string>
#include <vector>

struct PublishedList {
    std::string name;                    // "PatchList.txt", "PatchList.txt.sig", ...
    std::optional<std::string> bytes;    // nullopt: must not be there (a signature of an unsigned list)
};

struct PublishRequest {
    std::string fromDir;                 // where the update files are, found by file name
    std::string webRoot;
    std::string webRootUrl;              // an address starting with it is webRoot + the rest, decoded
    std::vector<PatchEntry> entries;     // the update list's entries
    std::vector<PublishedList> lists;    // in the order they are written
    std::optional<int> pruneOlderThanDays;
};

struct PublishResult {
    std::vector<std::string> copied;         // relative to the web root, UTF-8
    std::vector<std::string> alreadyThere;
    std::vector<std::string> elsewhere;      // addresses not below the web root's address: not copied
    std::vector<std::string> listsWritten;
    std::vector<std::string> pruned;
    Refusals refusals;                       // nothing was written when there are any
    bool ok() const { return refusals.empty(); }
};

// Checks everything first (a refusal writes nothing), then copies the update files the web root
// lacks, then writes the lists in order. Files no longer named stay; with pruneOlderThanDays, the
// content-named update files ("-<32 hex digits>" in the name) that no entry names and that are
// older than that are removed at the end.
PublishResult Publish(const PublishRequest& request, ReleaseObserver& observer);
