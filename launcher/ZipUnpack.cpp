/*
 * Unpacks a ZIP archive with libzip in two passes. The first opens it read-only with consistency
 * checks and resolves every entry name below the target folder; any refused name ends the call
 * before anything is written. The second pass makes each needed folder within the client folder
 * and copies each file entry through a QSaveFile in 64 KiB reads, committing it whole and then
 * setting permissions taken from the entry's Unix attributes. It stops at the first failure; files
 * already committed stay on disk and are listed in result.written.
 */
#include "ZipUnpack.h"

#include "ClientPaths.h"
#include "LauncherSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <zip.h>

#include <memory>
#include <vector>

namespace {

struct ZipCloser {
    // zip_discard frees the archive without writing anything back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

QByteArray EntryNameUtf8(const char* raw)
{
    const QByteArray bytes(raw);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString asUtf8 = utf8.decode(bytes);
    // Valid UTF-8, which includes plain ASCII, is kept as it is; any other name is read as GBK.
    if (!utf8.hasError()) return bytes;
    return FromGbk(bytes).toUtf8();
}

struct Planned {
    zip_uint64_t index;
    // The resolved path with the base folder and one separator cut off.
    QString relative;   // as shown in the report
    QString path;       // where it goes
    bool folder;
    QFile::Permissions permissions;
};

QFile::Permissions PermissionsOf(zip_t* archive, zip_uint64_t index)
{
    // The default is read and write for the owner and read for group and others, mode 0644.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
        | QFile::ReadGroup | QFile::ReadOther;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        // The Unix mode sits in the upper 16 bits; any one execute bit grants execute to all, so
        // mode 0700 becomes 0755.
        if ((attributes >> 16) & 0111)
            permissions |= QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    }
    return permissions;
}

} // namespace

UnpackResult UnpackZip(const QString& zipPath, const QString& targetDir, const QString& clientDir)
{
    UnpackResult result;
    int code = 0;
    // ZIP_CHECKCONS adds consistency checks on open; on failure the libzip error code lands in
    // code.
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        zip_error_t zerror;
        zip_error_init_with_code(&zerror, code);
        result.error = QStringLiteral("%1 is not a readable ZIP archive: %2").arg(zipPath, QString::fromUtf8(zip_error_strerror(&zerror)));
        zip_error_fini(&zerror);
        return result;
    }

    // Plan every entry first, so that one hostile name stops the archive before anything is written.
    const QString base = QDir::cleanPath(targetDir);
    std::vector<Planned> plan;
    // A negative count, libzip's error result, makes the loop run zero times.
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // ZIP_FL_ENC_RAW returns the stored bytes undecoded, so EntryNameUtf8 chooses the
        // encoding.
        const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (!raw) {
            result.error = QStringLiteral("%1: entry %2 has no readable name").arg(zipPath).arg(i);
            return result;
        }
        const QByteArray name = EntryNameUtf8(raw);
        QString path, error;
        if (!ResolveBelow(base, name, path, error)) {
            // Refused names are collected rather than returned at once, so the error lists all of
            // them.
            result.refused << QString::fromUtf8(name);
            continue;
        }
        if (path == base) continue;  // "./" names the target folder itself
        // A trailing slash or backslash marks a folder entry.
        const bool folder = name.endsWith('/') || name.endsWith('\\');
        // With base "/c/Data" and path "/c/Data/x/y.txt" the shown name is "x/y.txt".
        plan.push_back({index, path.mid(base.size() + 1), path, folder, PermissionsOf(archive.get(), index)});
    }
    if (!result.refused.isEmpty()) {
        result.error = QStringLiteral("%1: entries that lead outside the client folder: %2")
                           .arg(zipPath, result.refused.join(QStringLiteral(", ")));
        return result;
    }

    for (const Planned& entry : plan) {
        QString error;
        // A folder entry creates itself; a file entry creates its parent.
        const QString folder = entry.folder ? entry.path : QFileInfo(entry.path).path();
        if (!MakeFolderWithin(clientDir, folder, error)) {
            result.error = error;
            return result;
        }
        if (entry.folder) continue;

        std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive.get(), entry.index, 0));
        if (!in) {
            result.error = QStringLiteral("%1: cannot open entry %2: %3")
                               .arg(zipPath, entry.relative, QString::fromUtf8(zip_strerror(archive.get())));
            return result;
        }
        QSaveFile out(entry.path);
        if (!out.open(QIODevice::WriteOnly)) {
            result.error = QStringLiteral("cannot write %1: %2").arg(entry.path, out.errorString());
            return result;
        }
        char buffer[1 << 16];
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
            if (n < 0) {
                out.cancelWriting();
                result.error = QStringLiteral("%1: entry %2 is damaged: %3")
                                   .arg(zipPath, entry.relative, QString::fromUtf8(zip_file_strerror(in.get())));
                return result;
            }
            // A read of 0 bytes marks the end of the entry.
            if (n == 0) break;
            if (out.write(buffer, n) != n) {
                out.cancelWriting();
                result.error = QStringLiteral("cannot write %1: %2").arg(entry.path, out.errorString());
                return result;
            }
        }
        if (!out.commit()) {
            result.error = QStringLiteral("cannot write %1: %2").arg(entry.path, out.errorString());
            return result;
        }
        // Set after commit so the final file, not the temporary one, gets the mode; a failed chmod
        // is not reported.
        QFile::setPermissions(entry.path, entry.permissions);
        result.written << entry.relative;
    }
    result.ok = true;
    return result;
}
