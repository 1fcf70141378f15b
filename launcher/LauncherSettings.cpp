/*
 * Reads the fixed-size settings record from the end of a launcher file, keeps its short texts as
 * raw GBK bytes, and decodes them only for display or the Name=value listing.
 */
#include "LauncherSettings.h"

#include "util/HUtil32.h"

#include <QFile>
#include <QStringDecoder>

namespace {

template <std::size_t N>
QByteArray Bytes(const ShortText<N>& text)
{
    // The text is copied byte for byte; no decoding happens here.
    const std::string s = text.text();
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

LauncherSettings ReadLauncherSettings(const QString& launcherPath)
{
    LauncherSettings settings;
    QFile file(launcherPath);
    if (!file.open(QIODevice::ReadOnly)) {
        settings.problem = QStringLiteral("cannot read %1: %2").arg(launcherPath, file.errorString());
        return settings;
    }
    const qint64 size = file.size();
    // A file shorter than one record cannot hold one, so it is reported before any seek.
    if (size < static_cast<qint64>(kLauncherRecordSize)) {
        settings.problem = QStringLiteral("%1 is shorter than a settings record").arg(launcherPath);
        return settings;
    }
    QByteArray tail;
    // A failed seek leaves tail empty, and it is handed on as is to be judged by
    // RecordFromFileTail.
    if (file.seek(size - static_cast<qint64>(kLauncherRecordSize)))
        tail = file.read(static_cast<qint64>(kLauncherRecordSize));
    file.close();
    const auto record = RecordFromFileTail(std::string_view(tail.constData(), static_cast<std::size_t>(tail.size())));
    if (!record) {
        settings.problem = QStringLiteral("cannot read the end of %1").arg(launcherPath);
        return settings;
    }
    // A zero-length server list address is taken as no record appended at all.
    if (record->GameListURL.length == 0) {
        settings.problem = QStringLiteral("%1 carries no settings record").arg(launcherPath);
        return settings;
    }
    // present is set only here; every earlier return leaves it false with problem filled in.
    settings.present = true;
    settings.gameListUrl = Bytes(record->GameListURL);
    settings.patchListUrl = Bytes(record->PatchListURL);
    settings.lnkName = Bytes(record->LnkName);
    settings.clientFileName = Bytes(record->ClientFileName);
    settings.clientLocalFileName = Bytes(record->ClientLocalFileName);
    return settings;
}

QString FromGbk(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    // Without a GBK codec each byte becomes one Latin-1 character, so the text keeps its length
    // but not its Chinese.
    if (!decoder.isValid()) return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

QString SettingsText(const LauncherSettings& settings)
{
    QString text;
    // A lnkName of "abc" adds the line "LnkName=abc\n".
    const auto line = [&text](const char* name, const QByteArray& value) {
        text += QLatin1String(name) + QLatin1Char('=') + FromGbk(value) + QLatin1Char('\n');
    };
    line("LnkName", settings.lnkName);
    line("GameListURL", settings.gameListUrl);
    line("PatchListURL", settings.patchListUrl);
    line("ClientFileName", settings.clientFileName);
    line("ClientLocalFileName", settings.clientLocalFileName);
    return text;
}
