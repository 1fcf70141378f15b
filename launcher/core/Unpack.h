// Unpacking an archive entry (type 2) that lies in place: every name and size is checked before
// anything is written, the entries are written into a staging folder beside the archive, and
// only once all of them are there are they put in place. Nothing of the staging folder stays.
#pragma once

#include "ApplyParts.h"

#include <set>
#include <string>
#include <vector>

// A file unpacking put in place: its path below the client folder and its digest.
struct UnpackedFile {
    std::string path;
    std::string md5;
};

// Unpacks archiveName in folder (folderRelative below the client folder) into that folder.
// selfName: the launcher's file name when it lies in the client folder (IsReservedClientPath).
// The archive itself stays; false with error and the problem noted in log. placed: each file put
// in place is added. only: when given, only the files whose client path (ClientPathKey) it holds
// are unpacked, the rest of the archive is left where it is (a repair).
bool UnpackArchive(const FolderHandle& folder, const std::string& folderRelative, const std::string& archiveName,
    const std::string& selfName, const OwnFiles& own, const EntryLog& log, std::string& error,
    std::vector<UnpackedFile>* placed = nullptr, const std::set<std::string>* only = nullptr);
