// Unpacking a downloaded ZIP archive into a folder of the game client.
#pragma once

#include <QString>
#include <QStringList>

struct UnpackResult {
    bool ok = false;
    QString error;
    QStringList written;   // files written, relative to the target folder, in archive order
    QStringList refused;   // entry names that would lead outside the client folder
};

// Every entry name is checked before anything is written: an archive with one name that would lead
// outside clientDir (absolute, "..", a drive letter, backslashes read as separators) is refused as
// a whole and nothing of it is written. Entry names are taken as UTF-8 when they are valid UTF-8,
// otherwise as GBK. Each file is written whole or not at all.
UnpackResult UnpackZip(const QString& zipPath, const QString& targetDir, const QString& clientDir);
