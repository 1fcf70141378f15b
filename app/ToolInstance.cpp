#include "ToolInstance.h"
#include "DataFolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The request is looked for this often: a stat of one name, cheap enough to need no watcher, and
// a file-system watcher is not reliable on network folders.
constexpr int kPollMs = 300;

struct LockPlace {
    QString lock, request;
};

LockPlace InFolder(const QString& folder)
{
    const QDir dir(folder);
    return {dir.filePath(QString::fromLatin1(kLockName)), dir.filePath(QString::fromLatin1(kRaiseRequestName))};
}

LockPlace InTemp(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QByteArray key = QCryptographicHash::hash((canonical.isEmpty() ? folder : canonical).toUtf8(),
        QCryptographicHash::Sha256).toHex().left(16);
    const QString stem = QDir::temp().filePath(QStringLiteral("configurator-") + QString::fromLatin1(key));
    return {stem + QStringLiteral(".lock"), stem + QStringLiteral(".raise")};
}

} // namespace

ToolInstance::ToolInstance(QObject* parent) : QObject(parent)
{
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &ToolInstance::checkRequest);
}

ToolInstance::~ToolInstance() = default;

bool ToolInstance::acquire(const QString& dataFolder)
{
    poll_.stop();
    lock_.reset();
    // A folder that cannot be written has its lock elsewhere: a lock file left in it (a crash, or a
    // folder made read-only meanwhile) could never be taken over there.
    std::vector<LockPlace> places;
    if (!FolderWriteProblem(dataFolder)) places.push_back(InFolder(dataFolder));
    places.push_back(InTemp(dataFolder));
    for (const LockPlace& place : places) {
        auto lock = std::make_unique<QLockFile>(place.lock);
        // Only a lock whose process has gone is stale, however long the tool has been open.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            lock_ = std::move(lock);
            requestPath_ = place.request;
            QFile::remove(requestPath_);   // left by a start while no tool ran
            poll_.start();
            return true;
        }
        if (lock->error() != QLockFile::LockFailedError) continue;   // cannot be made here
#ifdef _WIN32
        // The running tool may take the foreground from this start, which the user just made.
        qint64 pid = 0;
        if (lock->getLockInfo(&pid, nullptr, nullptr) && pid > 0) AllowSetForegroundWindow(static_cast<DWORD>(pid));
#endif
        QFile request(place.request);
        if (request.open(QIODevice::WriteOnly | QIODevice::Truncate)) request.write(QByteArray::number(QCoreApplication::applicationPid()));
        return false;
    }
    // No lock can be made anywhere: the tool runs unguarded rather than not at all.
    return true;
}

void ToolInstance::checkRequest()
{
    if (requestPath_.isEmpty() || !QFileInfo::exists(requestPath_)) return;
    QFile::remove(requestPath_);
    emit raiseRequested();
}
