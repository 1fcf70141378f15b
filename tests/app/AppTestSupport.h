// Drives the real windows under the offscreen platform: a fresh main window per test, its own
// program directory in a temporary folder, and scripted dialogs so no modal loop ever waits.
#pragma once

#include "Gbk.h"
#include "Main.h"

#include "util/FileIo.h"
#include "util/HUtil32.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class MainWindowFixture {
public:
    MainWindowFixture()
    {
        SetDialogsScripted(true);
        RegisterBuiltInResources();
        SetAppDirOverride(dir.path());
        // Both places the tool's state may lie are inside the fixture, so nothing of the machine's
        // own user folder counts.
        SetDataFolderCandidates(dir.path(), dir.filePath("user-data"));
    }

    // A fresh start of the tool: the generator starts again from state 0.
    TMainFrm& start()
    {
        frm.reset();
        ResetRandomState(0);
        frm = std::make_unique<TMainFrm>();
        frm->show();
        return *frm;
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QByteArray read(const QString& name) const
    {
        QFile f(path(name));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }

    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // The files of the fixture's folder, less the lock the running tool holds there.
    QStringList files() const
    {
        QStringList names = QDir(dir.path()).entryList(QDir::Files);
        names.removeIf([](const QString& name) { return name.startsWith(QLatin1String("~configurator.")); });
        return names;
    }

    // The last message shown, or an empty record.
    MessageRecord lastMessage() const
    {
        return frm->Mes->messages.isEmpty() ? MessageRecord{MsgKind::Information, {}, {}} : frm->Mes->messages.last();
    }

    // The success message of a publication, naming the files to copy by their full paths.
    QString published(const char* heading, const QString& list, bool signature = false) const
    {
        const QString shown = QDir::toNativeSeparators(path(list));
        const QString files = signature ? QStringLiteral("%1 和 %1.sig").arg(shown) : shown;
        return QString::fromUtf8(heading) + QStringLiteral("\r请复制 %1 传到你的网站目录下即可").arg(files);
    }

    QTemporaryDir dir;
    std::unique_ptr<TMainFrm> frm;
};

inline QByteArray Gbk(const char* utf8)
{
    return QByteArray::fromStdString(ToGbk(QString::fromUtf8(utf8)).value());
}
