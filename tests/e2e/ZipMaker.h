// Writes small ZIP archives for the tests, with entry names exactly as given (hostile ones too).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

#include <zip.h>

// Each entry: raw name bytes and content. Returns false when libzip refused something.
inline bool MakeZip(const QString& path, const QList<QPair<QByteArray, QByteArray>>& entries)
{
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) return false;
    for (const auto& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.second.constData(), static_cast<zip_uint64_t>(entry.second.size()), 0);
        if (!source) {
            zip_discard(archive);
            return false;
        }
        // ENC_RAW keeps the bytes of the name as they are, UTF-8 or not.
        if (zip_file_add(archive, entry.first.constData(), source, ZIP_FL_ENC_RAW) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}
