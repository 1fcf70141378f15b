/*
 * Writes a Linux desktop entry that starts the launcher. EntryValue escapes a string value of the
 * entry. ExecArgument quotes the program for the Exec key and then escapes the result once more as
 * a string value, so the rules of both layers hold. WriteDesktopShortcut derives the file name,
 * then writes the text atomically and marked executable. DesktopShortcutWriter adapts it to the
 * core's std::string seam: paths are decoded with the local file encoding and the name from UTF-8.
 */
#include "Shortcut.h"

#include "util/FileIo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A string value of a desktop entry: backslash and line breaks escaped.
QString EntryValue(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
        else out += c;
    }
    return out;
}

// One quoted argument of the Exec key; the result is a string value, escaped once more as such.
QString ExecArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // A literal percent sign is doubled because Exec reads a single percent sign as the start
        // of a field code.
        if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // For a program a\b, the quoted argument is "a\\b" and the entry holds "a\\\\b": each
    // backslash is escaped once for the quoting and once for the string value.
    return EntryValue(quoted);
}

} // namespace

QString DesktopEntryText(const QString& name, const QString& program, const QString& workDir)
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\nName=%1\nExec=%2\nPath=%3\nTerminal=false\n")
        .arg(EntryValue(name), ExecArgument(program), EntryValue(workDir));
}

QString WriteDesktopShortcut(const QString& desktopDir, const QString& name, const QString& program,
    const QString& workDir, QString& error)
{
    if (!QDir().mkpath(desktopDir)) {
        error = QStringLiteral("cannot create the desktop folder %1").arg(desktopDir);
        return {};
    }
    QString fileName = name;
    // A slash in the name would make it a path into another folder, and a NUL cannot be part of a
    // file name.
    fileName.replace(QLatin1Char('/'), QLatin1Char('_'));
    fileName.remove(QChar(0));
    const QString path = QDir(desktopDir).filePath(fileName + QStringLiteral(".desktop"));
    const QByteArray text = DesktopEntryText(name, program, workDir).toUtf8();
    std::string why;
    // Desktops start only entries that are marked executable.
    if (!WriteFileAtomic(QFile::encodeName(path).toStdString(), std::string_view(text.constData(), static_cast<std::size_t>(text.size())), why, 0755)) {
        error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromStdString(why));
        return {};
    }
    return path;
}

ShortcutWriter DesktopShortcutWriter()
{
    return [](const std::string& desktopDir, const std::string& name, const std::string& program, const std::string& workDir,
               std::string& pathOrError) {
        QString error;
        const QString path = WriteDesktopShortcut(QFile::decodeName(desktopDir.c_str()), QString::fromUtf8(name.c_str()),
            QFile::decodeName(program.c_str()), QFile::decodeName(workDir.c_str()), error);
        // One string carries the path on success and the reason on failure; the returned bool
        // tells which of the two it holds.
        pathOrError = (path.isEmpty() ? error : path).toUtf8().toStdString();
        return !path.isEmpty();
    };
}
