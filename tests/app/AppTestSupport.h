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

    // The last message shown, or an empty record.
    MessageRecord lastMessage() const
    {
        return frm->Mes->messages.isEmpty() ? MessageRecord{MsgKind::Information, {}, {}} : frm->Mes->messages.last();
    }

    QTemporaryDir dir;
    std::unique_ptr<TMainFrm> frm;
};

inline QByteArray Gbk(const char* utf8)
{
    return QByteArray::fromStdString(ToGbk(QString::fromUtf8(utf8)).value());
}
