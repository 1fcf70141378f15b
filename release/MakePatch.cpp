/*
 * Turns a TreeDiff into files to publish and patch-list entries pointing at them. WritePatch sorts
 * each added or changed file into a packed set, written as one ZIP named by its digest, or a
 * single set, copied under a name carrying its digest. Every output is built under a temporary
 * name and moved into place by PlaceByContent. AppendToRecord merges the resulting entries into an
 * existing list text; PercentEncode and PercentDecode convert between file names and URL path
 * bytes.
 */
#include "MakePatch.h"

#include "app/Gbk.h"
#include "launcher/core/Limits.h"
#include "launcher/core/Updates.h"
#include "util/FileIo.h"
#include "PathText.h"
#include "util/Md5.h"
#include "util/SafePath.h"

#include <QFile>
#include <QtGui/private/qzipwriter_p.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

QString QPath(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string WithSlash(std::string url)
{
    if (!url.empty() && url.back() != '/') url += '/';
    return url;
}

// "a b.dat" with its digest as "a b-<md5>.dat": the name says what it holds, so a later version
// gets another name and a published file is never overwritten.
std::string ContentName(const std::string& fileName, const std::string& md5)
{
    // The last dot marks the extension: "a.tar.gz" gives "a.tar-<md5>.gz". A name without a dot,
    // or starting with one like ".cfg", gets the digest appended at the end.
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0) return fileName + "-" + md5;
    return fileName.substr(0, dot) + "-" + md5 + fileName.substr(dot);
}

// The list's folder and name of a client path, in GBK: "Data/sub/", "a.dat"; "./" for the top.
bool ListNames(const std::string& path, std::string& dir, std::string& name)
{
    // "Data/sub/a.dat" gives "Data/sub/" and "a.dat"; "a.dat" gives "./" and "a.dat". Returns
    // false when either part has no GBK form, leaving dir and name unchanged.
    const auto slash = path.rfind('/');
    const auto gbkDir = ToGbk(QPath(slash == std::string::npos ? "./" : path.substr(0, slash + 1)));
    const auto gbkName = ToGbk(QPath(slash == std::string::npos ? path : path.substr(slash + 1)));
    if (!gbkDir || !gbkName) return false;
    dir = *gbkDir;
    name = *gbkName;
    return true;
}

// Moves a finished temporary file to its content name; one already there has these bytes.
bool PlaceByContent(const fs::path& temp, const fs::path& target, Refusals& refusals)
{
    std::error_code ec;
    // An existing target is kept and the temporary file discarded, since the same content name
    // implies the same bytes.
    if (fs::exists(target, ec)) {
        fs::remove(temp, ec);
        return true;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        refusals.push_back({RefusalKind::WriteFailed, Utf8(target), ec.message()});
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace

std::string PercentEncode(std::string_view bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Letters, digits and "-._~" pass unchanged. Every other byte becomes %XX in upper-case hex,
    // e.g. a space becomes "%20", so multibyte GBK names are encoded byte by byte.
    for (const unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> PercentDecode(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' needs two more characters: "a%2" and "%zz" both give nullopt. '+' is not treated
        // as a space.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = digit(text[i + 1]), lo = digit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

PatchResult WritePatch(const TreeDiff& diff, const PatchRequest& request, ReleaseObserver& observer)
{
    PatchResult result;
    std::vector<const TreeFile*> packed, single;
    // Added and changed files are handled alike: each is refused, packed or published alone.
    for (const auto* list : {&diff.added, &diff.changed}) {
        for (const TreeFile& f : *list) {
            std::string dir, name;
            if (!IsSafeRelativePath(f.path) || IsReservedClientPath(f.path, {}))
                result.refusals.push_back({RefusalKind::UnsafeName, f.path, {}});
            else if (!ListNames(f.path, dir, name))
                result.refusals.push_back({RefusalKind::NotGbk, f.path, {}});
            else if (!request.singleFiles.count(f.path) && f.size < request.singleFrom)
                packed.push_back(&f);
            else if (CheckPatchListLine(MakePatchEntryLine(0, dir, name, std::string(32, '0'), "http://h/")) != PatchLineProblem::None) {
                // A file whose single-file line the launcher would refuse goes into the archive
                // instead and is named in packedInstead.
                result.packedInstead.push_back(f.path);
                packed.push_back(&f);
            } else
                single.push_back(&f);
        }
    }
    std::uint64_t packedBytes = 0, totalBytes = 0;
    for (const auto* f : packed) packedBytes += f->size;
    for (const auto* f : single) totalBytes += f->size;
    totalBytes += packedBytes;
    // The launcher unpacks at most this much of one archive, and the writer has no ZIP64.
    if (packedBytes > kMaxUnpackedBytes - kFreeSpaceMargin || packed.size() > kMaxArchiveEntries)
        result.refusals.push_back({RefusalKind::ArchiveTooLarge, {}, std::to_string(packedBytes)});
    // Any refusal so far stops the patch before the output folder is touched.
    if (!result.ok()) return result;

    const fs::path out = FsPath(request.outDir);
    std::error_code ec;
    fs::create_directories(out, ec);
    if (!fs::is_directory(out, ec)) {
        result.refusals.push_back({RefusalKind::FolderMissing, request.outDir, ec.message()});
        return result;
    }
    const std::string base = WithSlash(request.baseUrl);
    const fs::path newRoot = FsPath(request.newRoot);
    const ProgressClock clock(ReleaseStep::Packing);
    const std::uint64_t filesTotal = packed.size() + single.size();
    std::uint64_t filesDone = 0, bytesDone = 0;
    // Called after each file: it advances progress and turns a cancel into a Cancelled refusal,
    // returning false so the caller stops.
    auto step = [&](std::uint64_t bytes) {
        ++filesDone;
        bytesDone += bytes;
        observer.progress(clock.figures(filesDone, filesTotal, bytesDone, totalBytes));
        if (!observer.cancelled()) return true;
        result.refusals.push_back({RefusalKind::Cancelled, {}, {}});
        return false;
    };

    if (!packed.empty()) {
        const fs::path temp = out / "~patch-writing.zip";
        PatchOutput archive;
        {
            QZipWriter zip(QPath(Utf8(temp)));
            zip.setCompressionPolicy(QZipWriter::AutoCompress);
            for (const TreeFile* f : packed) {
                QFile file(QPath(Utf8(newRoot / FsPath(f->path))));
                if (!file.open(QIODevice::ReadOnly)) {
                    result.refusals.push_back({RefusalKind::Unreadable, f->path, file.errorString().toStdString()});
                    break;
                }
                zip.addFile(QPath(f->path), &file);
                if (zip.status() != QZipWriter::NoError) {
                    result.refusals.push_back({RefusalKind::WriteFailed, Utf8(temp), {}});
                    break;
                }
                archive.contents.push_back(f->path);
                if (!step(f->size)) break;
            }
            zip.close();
            // A close error is recorded only when nothing failed earlier, so the first failure is
            // the one reported.
            if (result.ok() && zip.status() != QZipWriter::NoError)
                result.refusals.push_back({RefusalKind::WriteFailed, Utf8(temp), {}});
        }
        if (!result.ok()) {
            fs::remove(temp, ec);
            return result;
        }
        const Md5Result digest = FileMd5(Utf8(temp));
        if (digest.status != Md5Status::Ok) {
            result.refusals.push_back({RefusalKind::Unreadable, Utf8(temp), digest.error});
            return result;
        }
        // The archive is named by its digest and listed as one type-2 entry in "./".
        archive.fileName = "patch-" + digest.hex + ".zip";
        archive.size = fs::file_size(temp, ec);
        archive.entry = {2, "./", archive.fileName, digest.hex, base + archive.fileName};
        if (!PlaceByContent(temp, out / archive.fileName, result.refusals)) return result;
        result.outputs.push_back(std::move(archive));
    }

    for (const TreeFile* f : single) {
        const fs::path source = newRoot / FsPath(f->path);
        const fs::path temp = out / "~patch-writing.file";
        std::string error;
        const Md5Result digest = FileMd5(Utf8(source), [&](std::uint64_t, std::uint64_t) { return !observer.cancelled(); });
        if (digest.status != Md5Status::Ok) {
            if (digest.status == Md5Status::Cancelled) result.refusals.push_back({RefusalKind::Cancelled, {}, {}});
            else result.refusals.push_back({RefusalKind::Unreadable, f->path, digest.error});
            return result;
        }
        // A leftover temporary file from an earlier run is overwritten.
        fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
        // The copy is what is published: its digest must be the one the line states.
        const Md5Result copied = ec ? Md5Result{} : FileMd5(Utf8(temp));
        if (ec || copied.status != Md5Status::Ok || copied.hex != digest.hex) {
            result.refusals.push_back({RefusalKind::WriteFailed, Utf8(temp), ec ? ec.message() : copied.error});
            fs::remove(temp, ec);
            return result;
        }
        // The leaf after the last '/': "Data/a.dat" gives "a.dat"; a path without a slash is used
        // whole.
        const std::string leaf = f->path.substr(f->path.rfind('/') == std::string::npos ? 0 : f->path.rfind('/') + 1);
        PatchOutput output;
        output.fileName = ContentName(leaf, digest.hex);
        output.size = f->size;
        // The same call succeeded when the file was sorted above, so dir and name are filled.
        ListNames(f->path, output.entry.dir, output.entry.name);
        output.entry.type = 0;
        output.entry.md5 = digest.hex;
        // The content name may hold bytes outside the URL set, so it is encoded; the archive name
        // is used as it is.
        output.entry.url = base + PercentEncode(output.fileName);
        output.contents = {f->path};
        if (!PlaceByContent(temp, out / FsPath(output.fileName), result.refusals)) return result;
        result.outputs.push_back(std::move(output));
        // Progress is taken after placing the file, so a cancel here keeps what was already
        // published.
        if (!step(f->size)) return result;
    }
    return result;
}

RecordUpdate AppendToRecord(std::string_view record, const std::vector<PatchEntry>& entries, bool replaceOlder)
{
    struct Line {
        std::string text;
        std::optional<PatchEntry> entry;
    };
    std::vector<Line> lines;
    // Every line is kept as text so comments and foreign lines pass through unchanged. Only lines
    // with exactly five tab-separated fields, not starting with ';', and a type of 0, 1 or 2 are
    // parsed as entries.
    for (const std::string_view l : SplitLines(record)) {
        Line line{std::string(l), std::nullopt};
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const auto tab = l.find('\t', start);
            fields.emplace_back(l.substr(start, tab == std::string_view::npos ? l.npos : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        if (fields.size() == 5 && !l.empty() && l[0] != ';' && fields[0].size() == 1 && fields[0][0] >= '0' && fields[0][0] <= '2')
            line.entry = PatchEntry{fields[0][0] - '0', fields[1], fields[2], fields[3], fields[4]};
        lines.push_back(std::move(line));
    }

    RecordUpdate update;
    // Earlier entries of this call are appended to lines, so a duplicate within entries is
    // reported as kept the second time.
    for (const PatchEntry& e : entries) {
        const std::string text = MakePatchEntryLine(e.type, e.dir, e.name, e.md5, e.url);
        bool present = false;
        for (auto it = lines.begin(); it != lines.end();) {
            const auto& old = it->entry;
            if (old && old->type == e.type && old->dir == e.dir && old->name == e.name && old->md5 == e.md5)
                present = true;
            // Only type-0 lines count as older: same folder and name but another digest. They are
            // listed in replaced and erased only when replaceOlder is set.
            const bool older = e.type == 0 && old && old->type == 0 && old->dir == e.dir && old->name == e.name
                && old->md5 != e.md5;
            if (older) {
                update.replaced.push_back(it->text);
                if (replaceOlder) {
                    it = lines.erase(it);
                    continue;
                }
            }
            ++it;
        }
        // An identical line is not appended again. The scan above still went through every line,
        // so older versions are recorded either way.
        if (present) {
            update.kept.push_back(text);
            continue;
        }
        lines.push_back({text, e});
        update.added.push_back(text);
    }
    // Every line, the last included, ends with CRLF.
    for (const Line& l : lines) update.text += l.text + "\r\n";
    return update;
}
