/*
 * Unpacks a ZIP archive lying in a client folder into that same folder, in three passes over one
 * plan. The first pass reads the directory through a Source adapter over the opened archive and
 * checks every entry: name, reserved names, depth, path length, method and total size. The checks
 * then look at the disk's free space and at what already lies where each file goes. The second
 * pass writes each file into a temporary under a staging folder while taking its MD5. The third
 * renames each staged file into place, reports it and adds it to placed, while Cleanup removes the
 * staging folder on every return once it exists.
 */
#include "Unpack.h"

#include "ClientFiles.h"
#include "Limits.h"
#include "Problems.h"
#include "Text.h"
#include "Zip.h"

#include "util/Md5.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// The names unpacking uses: a fresh suffix of kFreshSuffixLength characters follows each.
constexpr const char* kStagingPrefix = "~launcher.unpack-";
constexpr const char* kEntryPrefix = "~launcher.entry-";
// 17 and 16 are the lengths of the two ASCII prefixes above, so they count the same in UTF-16
// units as in bytes.
constexpr std::size_t kStagingNameLength = 17 + kFreshSuffixLength;
constexpr std::size_t kEntryNameLength = 16 + kFreshSuffixLength;

struct Planned {
    const ZipEntry* entry;
    std::string relative;   // below the archive's folder
};

// The length of UTF-8 text in UTF-16 units, as Windows counts a path.
std::size_t Utf16Length(std::string_view utf8)
{
    // Counts lead bytes and assumes valid UTF-8: "é" (C3 A9) gives 1 unit, a four-byte character
    // (F0 ...) gives 2.
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;   // a character starts
        if (c >= 0xF0) ++units;            // beyond U+FFFF: a surrogate pair
    }
    return units;
}

std::size_t Depth(std::string_view relative)
{
    // "a/b/c.dat" has two slashes, so its depth is 3; the empty path has depth 0.
    return relative.empty() ? 0 : static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
}

} // namespace

bool UnpackArchive(const FolderHandle& folder, const std::string& folderRelative, const std::string& archiveName,
    const std::string& selfName, const OwnFiles& own, const EntryLog& log, std::string& error,
    std::vector<UnpackedFile>* placed, const std::set<std::string>* only)
{
    // Only used in messages.
    const std::string archivePath = JoinPath(folder.path(), archiveName);
    auto input = folder.openForReading(archiveName, error);
    if (!input) return false;
    // The archive is not to be replaced by one of its own entries under another name either.
    const std::optional<FileIdentity> archiveId = folder.state(archiveName).id;
    // Adapts the opened archive to the ZIP reader; it refers to *input, which lives until the
    // function returns.
    struct Source : ZipSource {
        const ReadOnlyFile& file;
        explicit Source(const ReadOnlyFile& f) : file(f) {}
        std::uint64_t size() const override { return file.size(); }
        bool readAt(std::uint64_t offset, void* buffer, std::size_t size) const override { return file.readAt(offset, buffer, size); }
    } source(*input);

    const ZipListing listing = ReadZipDirectory(source, kMaxArchiveEntries);
    if (!listing.ok) {
        error = PlainText(archivePath) + " is not a readable ZIP archive: " + listing.error;
        return log.note(Problem::BadArchive);
    }

    // Every name and size is checked before anything is written.
    std::vector<Planned> plan;
    std::vector<std::string> refused;
    std::uint64_t total = 0;
    // Refusals are collected rather than returned at once, so one error names every refused entry.
    const auto refuse = [&](const ZipEntry& e, const std::string& why) {
        refused.push_back(PlainText(e.name) + " (" + why + ")");
        log.report("refused: " + PlainText(e.name) + ": " + why);
    };
    for (const ZipEntry& e : listing.entries) {
        // nameIsExact false means the name could not be read as text, so no normalization is
        // tried.
        const auto normalized = e.nameIsExact ? NormalizeRelativePath(e.name, PathText::Utf8) : std::nullopt;
        if (!normalized) {
            refuse(e, e.nameIsExact ? PathProblem(e.name, PathText::Utf8) : "the name is neither UTF-8 nor GBK");
            continue;
        }
        if (normalized->empty()) continue;  // "./" names the target folder itself
        const std::string inClient = folderRelative.empty() ? *normalized : folderRelative + "/" + *normalized;
        // With only given, folder entries and files whose client path it does not hold are
        // skipped, not refused.
        if (only && (e.folder || !only->count(ClientPathKey(inClient)))) continue;
        if (IsReservedClientPath(inClient, selfName)) {
            refuse(e, "names one of the launcher's own files");
            continue;
        }
        // The relative name is compared, so only an entry at the archive's own level can match its
        // name.
        if (!e.folder && EqualsIgnoringAsciiCase(*normalized, archiveName)) {
            refuse(e, "has the archive's own name");
            continue;
        }
        // Depth is at least 1 here, since empty names were skipped. A file's leaf is no folder:
        // "a/b/c.dat" counts 2 folders, the folder entry "a/b" also 2.
        if (Depth(*normalized) - (e.folder ? 0 : 1) > kMaxArchiveDepth) {
            refuse(e, "lies more than " + std::to_string(kMaxArchiveDepth) + " folders deep");
            continue;
        }
        // The longest path unpacking it uses: staging folder, the entry's folder, and the
        // temporary name its bytes are written under (or its own, when longer).
        const auto [entryParent, entryLeaf] = SplitParent(*normalized);
        // Example: a folder path of 20 units, the parent "Data" and a short leaf give 20 + 1 + (17
        // + suffix) + 1 + 5 + (16 + suffix).
        const std::size_t longest = Utf16Length(folder.path()) + 1 + kStagingNameLength + 1
            + (entryParent.empty() ? 0 : Utf16Length(entryParent) + 1) + std::max(Utf16Length(entryLeaf), kEntryNameLength);
        if (longest > kMaxPathUnits) {
            refuse(e, "needs a path of " + std::to_string(longest) + " characters; the launcher writes at most "
                    + std::to_string(kMaxPathUnits));
            continue;
        }
        // Methods 0 and 8 are stored and deflated data; folder entries carry no data and skip this
        // check.
        if (!e.folder && (e.encrypted || (e.method != 0 && e.method != 8))) {
            refuse(e, e.encrypted ? "encrypted" : "compression method " + std::to_string(e.method) + " is not supported");
            continue;
        }
        total += e.folder ? 0 : e.size;
        // The limit is checked after each addition, so the error comes at the first entry that
        // passes it.
        if (total > kMaxUnpackedBytes) {
            error = PlainText(archivePath) + " unpacks to more than the limit of " + std::to_string(kMaxUnpackedBytes / kMiB) + " MiB";
            return log.note(Problem::BadArchive);
        }
        plan.push_back({&e, *normalized});
    }
    if (!refused.empty()) {
        std::string names;
        for (const std::string& n : refused) {
            if (!names.empty()) names += ", ";
            names += n;
        }
        error = PlainText(archivePath) + ": entries refused: " + names;
        return log.note(Problem::BadArchive);
    }
    const auto free = folder.freeBytes();
    // The first test keeps *free - kFreeSpaceMargin from wrapping below zero; with no free-space
    // figure the check is skipped.
    if (free && (*free < kFreeSpaceMargin || total > *free - kFreeSpaceMargin)) {
        error = PlainText(archivePath) + " unpacks to " + std::to_string(total) + " bytes; the disk has "
            + std::to_string(*free) + " bytes free and the launcher keeps " + std::to_string(kFreeSpaceMargin / kMiB) + " MiB free";
        return log.note(Problem::DiskFull);
    }
    // Where the files go must hold no link, no folder in place of a file and no read-only file.
    for (const Planned& p : plan) {
        const auto [parent, leaf] = SplitParent(p.relative);
        std::string why;
        auto existing = folder.openBelow(parent, false, why);
        if (!existing) {
            // Only a link or a non-folder on the way stops the run; any other failure to open
            // counts as a folder yet to be created.
            if (why.find("is a link") != std::string::npos || why.find("not a folder") != std::string::npos) {
                error = PlainText(why);
                return false;
            }
            continue;  // not there yet: created when the files are put in place
        }
        if (p.entry->folder) {
            const EntryState s = existing->state(leaf);
            // A folder entry needs a folder or nothing there; a file entry goes through mayReplace
            // instead.
            if (s.kind == EntryKind::Link || s.kind == EntryKind::File || s.kind == EntryKind::Other) {
                error = PlainText(JoinPath(existing->path(), leaf)) + (s.kind == EntryKind::Link ? " is a link" : " is a file, not a folder");
                return false;
            }
        } else if (!own.mayReplace(*existing, leaf, log, error, nullptr, archiveId)) {
            error = PlainText(error);
            return false;
        }
    }

    // Unpack into a staging folder beside the archive; nothing of it stays on failure.
    const auto stagingName = folder.createTemporaryFolder(kStagingPrefix, error);
    if (!stagingName) return false;
    // Declared right after the staging folder is made, so every later return removes it; a failed
    // removal is only a warning.
    struct Cleanup {
        const EntryLog& log;
        const FolderHandle& folder;
        std::string name;
        ~Cleanup()
        {
            std::string why;
            if (!folder.removeTree(name, why)) log.report("warning: " + PlainText(why));
        }
    } cleanup{log, folder, *stagingName};
    auto staging = folder.openBelow(*stagingName, false, error);
    if (!staging) return false;
    std::uint64_t written = 0;
    // A later entry of the same name overwrites the digest, just as its bytes replace the earlier
    // staged file.
    std::map<std::string, std::string> digests;   // by relative: of the last entry of that name
    for (const Planned& p : plan) {
        if (p.entry->folder) {
            if (!staging->openBelow(p.relative, true, error)) return false;
            continue;
        }
        const auto [parent, leaf] = SplitParent(p.relative);
        auto into = staging->openBelow(parent, true, error);
        if (!into) return false;
        const EntryState there = into->state(leaf);
        if (there.kind == EntryKind::Folder) {
            error = PlainText(archivePath) + ": " + PlainText(p.relative) + " is both a folder and a file";
            return false;
        }
        auto out = into->createTemporary(kEntryPrefix, error);
        if (!out) return false;
        std::string why;
        Md5 md5;
        const bool ok = ReadZipEntry(source, *p.entry, [&](const char* data, std::size_t size, std::string& sinkError) {
            written += size;
            // written sums every entry, so the sink fails once the archive yields more bytes than
            // all declared sizes together.
            if (written > total) {
                sinkError = "more bytes than the directory states";
                return false;
            }
            md5.update(data, size);
            return out->write(data, size, sinkError);
        }, why);
        if (!ok) {
            error = PlainText(archivePath) + ": entry " + PlainText(p.relative) + ": " + why;
            // A file-system failure recorded during the read is noted as its own problem;
            // otherwise the archive is taken to be bad.
            const FileFailure failure = TakeFileFailure();
            return log.note(failure != FileFailure::None ? ProblemOf(failure) : Problem::BadArchive);
        }
        // There is passed so an earlier staged file of the same name is replaced.
        if (!out->finish(p.entry->executable ? 0755 : 0644, error) || !out->putInPlace(*into, leaf, error, &there)) return false;
        digests[p.relative] = md5.hexDigest();
    }

    // Every entry is written: now into place, folders created one level at a time.
    for (const Planned& p : plan) {
        // Each target folder is opened, and created when missing, again for every entry; for a
        // folder entry that is the whole of it.
        auto target = folder.openBelow(p.entry->folder ? p.relative : SplitParent(p.relative).first, true, error);
        if (!target) return false;
        if (p.entry->folder) continue;
        const auto [parent, leaf] = SplitParent(p.relative);
        auto staged = staging->openBelow(parent, false, error);
        if (!staged) return false;
        if (staged->state(leaf).kind != EntryKind::File) continue;  // a later entry of the same name moved it
        EntryState there;
        // The target is looked at again just before the rename, since it may have changed since
        // the first checks.
        if (!own.mayReplace(*target, leaf, log, error, &there, archiveId) || !staged->rename(leaf, *target, leaf, error, &there)) return false;
        const std::string unpacked = PlainText(folderRelative.empty() ? p.relative : folderRelative + "/" + p.relative);
        log.report("unpacked: " + unpacked, EventKind::Applied, unpacked);
        // The digest recorded is of the last entry of that name, the one whose bytes were staged
        // and moved.
        if (placed) placed->push_back({folderRelative.empty() ? p.relative : folderRelative + "/" + p.relative, digests[p.relative]});
    }
    return true;
}
