// The settings record the configurator appends to the end of a launcher file, as this launcher
// reads it back from its own file.
#pragma once

#include <QByteArray>
#include <QString>

struct LauncherSettings {
    bool present = false;
    QString problem;                 // why there are no settings, when !present
    // The texts as the record holds them: GBK bytes.
    QByteArray lnkName, gameListUrl, patchListUrl, clientFileName, clientLocalFileName;
};

// Reads only the last 50,549 bytes of the file. A shorter file, or a record whose first byte (the
// length of the server list address) is 0, gives settings that are not present.
LauncherSettings ReadLauncherSettings(const QString& launcherPath);

// GBK bytes of the record and the lists as text; bytes that are not GBK become U+FFFD.
QString FromGbk(const QByteArray& bytes);

// The five texts as "Name=value" lines, values in UTF-8.
QString SettingsText(const LauncherSettings& settings);
