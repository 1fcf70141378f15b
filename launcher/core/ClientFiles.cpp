/*
 * Reads and writes the launcher's record of the client's files, and compares the files on disk
 * against it cheaply. The text is a header line followed by one tab-separated line per file.
 * ParseClientFiles splits it into lines and fields, checks every field, and keys each file by
 * ClientPathKey. ClientFilesText writes the same field order back. LoadClientFiles bounds the size
 * before reading through a FolderHandle; StoreClientFiles writes a temporary file and renames it
 * over the record. QuickCheck asks QuickStateOf for each recorded path and keeps those whose size
 * or time no longer match.
 */
#include "ClientFiles.h"

#include "Limits.h"
#include "Updates.h"
#include "util/SafePath.h"

#include <charconv>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// A first line that is not this header is parsed as a data line instead, so a record without a
// header is still read.
constexpr std::string_view kHeader = "launcher files 1";

// Upper-case hex is refused, so a digest read back is byte-for-byte what ClientFilesText would
// write.
bool IsDigest(std::string_view text)
{
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value)
{
    // from_chars must consume the whole text: "12x", "" and a value out of range all fail. A '-'
    // is accepted only for the signed mtime.
    if (text.empty() || text.size() > 20) return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// A path as the launcher records it: normalized already, safe, and none of its own files.
bool IsRecordedPath(std::string_view path)
{
    // The length is bounded before normalizing. A path must equal its own normalized form, so one
    // file never appears under two spellings.
    if (path.empty() || path.size() > 3 * kMaxPathUnits) return false;
    const auto normalized = NormalizeRelativePath(path, PathText::Utf8);
    return normalized && *normalized == path && IsSafeRelativePath(path, PathText::Utf8) && !IsReservedClientPath(path, {});
}

// Splits at every tab and keeps empty fields ("a\t\tb" gives three). It stops after a seventh
// field, so a line with too many tabs shows up as size 7 without being split further.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size() && fields.size() <= 6; ++i) {
        if (i < line.size() && line[i] != '\t') continue;
        fields.push_back(line.substr(start, i - start));
        start = i + 1;
    }
    return fields;
}

} // namespace

// Only ASCII A to Z are folded: "Data/X.pak" becomes "data/x.pak", and other bytes, UTF-8
// included, stay as they are.
std::string ClientPathKey(std::string_view path)
{
    std::string key(path);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

ClientFilesReading ParseClientFiles(std::string_view text)
{
    ClientFilesReading reading;
    bool first = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Strips a trailing carriage return, so a record saved with CRLF line ends still parses.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            first = false;
            if (line == kHeader) continue;
        }
        if (line.empty()) continue;
        const auto f = Fields(line);
        ClientFile file;
        // Field order: digest, size, mtime, entry digest, entry path, path.
        if (f.size() != 6 || !IsDigest(f[0]) || !ParseNumber(f[1], file.size) || file.size > kMaxRecordedFileSize
            || !ParseNumber(f[2], file.mtime) || !IsDigest(f[3]) || !IsRecordedPath(f[4]) || !IsRecordedPath(f[5])) {
            ++reading.skipped;
            continue;
        }
        file.md5 = f[0];
        file.entryMd5 = f[3];
        file.entryPath = f[4];
        file.path = f[5];
        std::string key = ClientPathKey(file.path);
        // At the cap, a new path is skipped but a path already held may still be replaced by a
        // later line.
        if (reading.files.size() >= kMaxClientFiles && !reading.files.count(key)) {
            ++reading.skipped;
            continue;
        }
        reading.files[std::move(key)] = std::move(file);
    }
    return reading;
}

std::string ClientFilesText(const std::map<std::string, ClientFile>& files)
{
    std::string text(kHeader);
    text += '\n';
    // Map order, so the same files always give the same text, in the field order the parser
    // expects.
    for (const auto& [key, f] : files) {
        text += f.md5;
        text += '\t';
        text += std::to_string(f.size);
        text += '\t';
        text += std::to_string(f.mtime);
        text += '\t';
        text += f.entryMd5;
        text += '\t';
        text += f.entryPath;
        text += '\t';
        text += f.path;
        text += '\n';
    }
    return text;
}

std::optional<ClientFilesReading> LoadClientFiles(const FolderHandle& root, std::string& why)
{
    const EntryState state = root.state(kClientFilesName);
    // No record at all leaves why untouched; every other nullopt below sets it.
    if (state.kind == EntryKind::Missing) return std::nullopt;
    auto file = root.openForReading(kClientFilesName, why);
    if (!file) return std::nullopt;
    // Checked before the buffer is allocated, so an oversized record allocates nothing.
    if (file->size() > kMaxClientFilesBytes) {
        why = JoinPath(root.path(), kClientFilesName) + " is larger than " + std::to_string(kMaxClientFilesBytes) + " bytes";
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(file->size()), '\0');
    // An empty file skips the read and parses to no files.
    if (!text.empty() && !file->readAt(0, text.data(), text.size())) {
        why = "cannot read " + JoinPath(root.path(), kClientFilesName);
        return std::nullopt;
    }
    return ParseClientFiles(text);
}

bool StoreClientFiles(const FolderHandle& root, const std::map<std::string, ClientFile>& files, std::string& error)
{
    // Looked up once and handed to putInPlace as its target, so the name is not looked up a second
    // time.
    const EntryState state = root.state(kClientFilesName);
    if (state.kind != EntryKind::Missing && state.kind != EntryKind::File) {
        error = JoinPath(root.path(), kClientFilesName) + (state.kind == EntryKind::Link ? " is a link" : " is not a regular file");
        return false;
    }
    const std::string text = ClientFilesText(files);
    auto file = root.createTemporary(std::string(kOwnNamePrefix) + "record-", error);
    // If any step fails, the NewFile is destroyed on return, and its destructor removes the
    // temporary file.
    return file && file->write(text.data(), text.size(), error) && file->finish(0644, error)
        && file->putInPlace(root, kClientFilesName, error, &state);
}

std::optional<QuickState> QuickStateOf(const std::string& clientDir, const std::string& relative)
{
    // One call to the system per file: the quick check at every start asks it for every recorded
    // file. A link or anything but a plain file is no state.
    QuickState state;
#ifdef _WIN32
    // The system's own 100 ns time: the C library's has whole seconds, and a file changed in the
    // second the record was written would look untouched.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(FsPath(JoinPath(clientDir, relative)).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return std::nullopt;
    // The size arrives as two 32-bit halves.
    state.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // FILETIME's two halves become one count of 100 ns ticks; it is compared with the recorded
    // mtime, so both must use this same unit.
    state.mtime = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32)
        | data.ftLastWriteTime.dwLowDateTime);
#else
    struct stat st {};
    if (lstat(JoinPath(clientDir, relative).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    state.size = static_cast<std::uint64_t>(st.st_size);
    // Nanoseconds: 1 s and 500000000 ns give 1500000000.
    state.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    return state;
}

std::vector<std::string> QuickCheck(const std::string& clientDir, const std::map<std::string, ClientFile>& files)
{
    std::vector<std::string> differing;
    for (const auto& [key, f] : files) {
        const auto state = QuickStateOf(clientDir, f.path);
        // A missing, linked or non-regular file counts as differing. The recorded path is
        // returned, not the folded key.
        if (!state || state->size != f.size || state->mtime != f.mtime) differing.push_back(f.path);
    }
    return differing;
}
