// Why a step of the release path stopped or left something out: a kind and the path it is about.
// The front ends word them (Chinese in the window, one English line on the command line).
#pragma once

#include <string>
#include <vector>

enum class RefusalKind {
    FolderMissing,        // a client folder, the output folder or the web root is not a folder
    Unreadable,           // a file or folder could not be read (detail: the system's reason)
    UnsafeName,           // a client path the launchers refuse (device name, "..", ...)
    NotGbk,               // a client path GBK cannot hold: the update list could not name it
    ArchiveTooLarge,      // the changed files exceed what an archive entry may unpack to
    WriteFailed,          // a file could not be written (detail: the system's reason)
    PublishedOtherBytes,  // the web root already holds this name with other bytes
    SourceMissing,        // the update file the list names is in neither folder
    SourceOtherBytes,     // the update file in the source folder has another digest than the list says
    RecordNotGbk,         // the update record is not GBK text (saved as UTF-8 by another editor)
    ListMissing,          // the list to publish has not been written yet
    ListOlderThanRecord,  // the list to publish lacks an entry of the record (detail: its address)
    Cancelled
};

struct Refusal {
    RefusalKind kind;
    std::string path;     // UTF-8
    std::string detail;   // a system reason, when there is one
};

using Refusals = std::vector<Refusal>;

// "path: what happened" in English, for the command line and logs.
std::string RefusalLine(const Refusal& refusal);
