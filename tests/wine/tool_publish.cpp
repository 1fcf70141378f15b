// The operator's road on Windows, driven through the tool's own handlers with scripted dialogs:
// signing on, a Windows launcher, one server and one update entry, both lists published with their
// signatures. tool_e2e.sh serves the results with nginx and runs the launcher against them.
//
//   tool_publish.exe <work folder> <site address ending in />
//
// The work folder holds files/a.txt (the update to publish); the tool's own folder (Config.ini,
// keys, the lists) is <work>\tool, the launcher is written to <work>\client\game.exe.
#include "AppTestSupport.h"
#include "Widgets.h"

#include <QApplication>
#include <QTest>
#include <QTextStream>

namespace {

int Fail(const QString& what)
{
    QTextStream(stderr) << "FAIL: " << what << '\n';
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) return Fail(QStringLiteral("usage: tool_publish.exe <work folder> <site/>"));
    const QString work = QDir::fromNativeSeparators(QString::fromLocal8Bit(argv[1]));
    const QString site = QString::fromLocal8Bit(argv[2]);
    const QString tool = work + "/tool";
    QDir().mkpath(tool);
    QDir().mkpath(work + "/client");

    SetUpApplication();
    SetDialogsScripted(true);
    RegisterBuiltInResources();
    SetAppDirOverride(tool);
    TMainFrm f;
    f.show();
    auto last = [&f] { return f.Mes->messages.isEmpty() ? QString() : f.Mes->messages.last().text; };

    f.LauncherPlatformComBox->setCurrentIndex(0);  // the Windows launcher
    f.SignListsChk->setChecked(true);
    f.bsSkinInputDialog1->nextAnswers << QStringLiteral("wine passphrase") << QStringLiteral("wine passphrase");

    const QString launcher = work + "/client/game.exe";
    f.LnkEdt->setText(QStringLiteral("视窗登陆器"));
    f.ClientFileEdt->setText(QStringLiteral("mir.exe"));
    f.ClientLocalFileEdt->setText(QStringLiteral("core.dll"));
    f.GameListURLEdt->setText(site + QStringLiteral("List.txt"));
    f.PatchListURLEdt->setText(site + QStringLiteral("PatchList.txt"));
    f.LauncherSaveDialog->nextAnswers << launcher;
    f.bsSkinButton1->click();
    if (last() != QDir::toNativeSeparators(launcher) + QStringLiteral(" 已生成完毕!")) return Fail(QStringLiteral("launcher: ") + last());
    // Saved, so that configurator.exe check finds the list addresses and the signing choice.
    f.bsSkinButton2->click();
    if (last() != QStringLiteral("登陆器配置信息已保存！")) return Fail(QStringLiteral("settings: ") + last());

    f.AddServerEntry(QStringLiteral("电信一区"), QStringLiteral("龙城"), QStringLiteral("127.0.0.1"),
        QStringLiteral("7000"), site + QStringLiteral("notice.html"), site);
    f.bsSkinButton8->click();
    if (!last().startsWith(QStringLiteral("游戏列表生成成功"))) return Fail(QStringLiteral("List.txt: ") + last());

    f.bsSkinOpenDialog1->nextAnswers << work + "/files/a.txt";
    f.OpenFileBtn->click();
    f.FileTypeRadioGroup->SetItemIndex(0);
    f.DirComBox->setCurrentIndex(0);  // Data
    f.DownAddressEdt->setText(site + QStringLiteral("files/a.txt"));
    f.bsSkinButton5->click();
    f.SavePatchListBtn->click();
    if (!last().startsWith(QStringLiteral("游戏更新列表生成成功"))) return Fail(QStringLiteral("PatchList.txt: ") + last());

    for (const char* name : {"List.txt", "List.txt.sig", "PatchList.txt", "PatchList.txt.sig"})
        if (!QFile::exists(tool + "/" + name)) return Fail(QStringLiteral("missing ") + name);
    QTextStream(stdout) << "published\n";
    return 0;
}
