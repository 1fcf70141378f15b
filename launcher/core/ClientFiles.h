// What the client should hold: every file an applied entry put in place (a type 0 entry's file,
// each file unpacked from an archive) with its digest and size, and the size and modification
// time it had when put there for the quick check at start. The newest entry that wrote a path
// owns it. Kept by the launcher in its own reserved file of the client folder, replaced whole;
// read as untrusted input: bounded in size and lines, every path checked, bad lines skipped.
#pragma once

#include "ClientFolder.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

constexpr const char* kClientFilesName = "~launcher.files";
// A record larger than this, or of more files, is not read (about 200 bytes a file).
constexpr std::uint64_t kMaxClientFilesBytes = 128 * 1024 * 1024;
constexpr std::size_t kMaxClientFiles = 500000;
// No file of a client is larger; a recorded size beyond it is a bad line.
constexpr std::uint64_t kMaxRecordedFileSize = std::uint64_t(1) << 50;

struct ClientFile {
    std::string path;        // below the client folder, "/"-joined, normalized (UTF-8)
    std::string md5;         // 32 lower-case hex digits
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // when put in place, in the platform's file clock
    std::string entryMd5;    // the digest of the list entry that put it there
    std::string entryPath;   // that entry's own path: the file itself, or the archive's
};

// The key a path is found under: ASCII letters folded, as Windows compares names.
std::string ClientPathKey(std::string_view path);

struct ClientFilesReading {
    std::map<std::string, ClientFile> files;   // by ClientPathKey
    std::size_t skipped = 0;                   // bad lines, and files past kMaxClientFiles
};

// The record's text as StoreClientFiles writes it, read line by line; a line that is not one the
// launcher writes is skipped. A later line for the same path replaces an earlier one.
ClientFilesReading ParseClientFiles(std::string_view text);
std::string ClientFilesText(const std::map<std::string, ClientFile>& files);

// The record in the client folder. nullopt when there is none; a record that cannot be read (a
// link, too large, unreadable) is none as well, with why set.
std::optional<ClientFilesReading> LoadClientFiles(const FolderHandle& root, std::string& why);
// Replaces the record whole: written aside and renamed over it. Refused when a link or anything
// but a regular file has its name.
bool StoreClientFiles(const FolderHandle& root, const std::map<std::string, ClientFile>& files, std::string& error);

// The size and modification time of the regular file at relative below clientDir; nullopt when
// it is missing or not a regular file (a link is not followed).
struct QuickState {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
};
std::optional<QuickState> QuickStateOf(const std::string& clientDir, const std::string& relative);

// The recorded files whose size or modification time differs from the record, or which are
// missing: no digest is computed.
std::vector<std::string> QuickCheck(const std::string& clientDir, const std::map<std::string, ClientFile>& files);
