/*
 * Turns paths from outside input into paths under a base folder, and creates folders only when,
 * with links resolved, they stay inside the root.
 */
#include "ClientPaths.h"

#include "util/SafePath.h"

#include <QDir>
#include <QFileInfo>

bool ResolveBelow(const QString& base, const QByteArray& utf8, QString& resolved, QString& error)
{
    const auto normalized = NormalizeRelativePath(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    if (!normalized) {
        error = QStringLiteral("\"%1\" leads outside the client folder").arg(QString::fromUtf8(utf8));
        resolved.clear();
        return false;
    }
    const QString relative = QString::fromUtf8(normalized->data(), static_cast<qsizetype>(normalized->size()));
    // An empty normalized path names base itself; cleanPath drops doubled or trailing separators.
    resolved = relative.isEmpty() ? QDir::cleanPath(base) : QDir::cleanPath(base + QLatin1Char('/') + relative);
    return true;
}

bool MakeFolderWithin(const QString& root, const QString& folder, QString& error)
{
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    // Canonical paths exist only once the folder does, so the check follows mkpath; an empty one
    // counts as outside.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonicalFolder.isEmpty()
        || !(canonicalFolder == canonicalRoot || canonicalFolder.startsWith(canonicalRoot + QLatin1Char('/')))) {
        error = QStringLiteral("%1 leads outside the client folder").arg(folder);
        return false;
    }
    return true;
}
