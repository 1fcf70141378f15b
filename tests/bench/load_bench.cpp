// Generating the two list files from a large table through the main window, against the same
// bytes produced and written by util/ alone, in one run:
//   List.txt from a server table of 10,000 rows (bsSkinButton8Click against
//   BuildServerListText + ScrambleText + WriteFileAtomic), and
//   PatchList.txt from an update list of 100,000 lines (SavePatchListBtnClick against
//   ScrambleText + WriteFileAtomic).
// Runs alternate between the two sides; the best of five of each is compared. Target: the
// handlers take at most twice as long as util/ alone.
//
//   load_bench

#include "Main.h"
#include "Widgets.h"
#include "util/FileIo.h"
#include "util/HUtil32.h"
#include "util/ListFiles.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;
constexpr int kRows = 10000;
constexpr int kLines = 100000;

double Millis(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string ReadBack(const QString& path)
{
    return ReadWholeFile(QFile::encodeName(path).toStdString()).value_or(std::string());
}

struct Comparison {
    double handler = 1e300, util = 1e300;
};

// Alternates the two sides so drift of the machine affects both alike.
Comparison Compare(const std::function<void()>& handler, const std::function<void()>& util)
{
    Comparison best;
    for (int i = 0; i < kRuns; ++i) {
        best.handler = std::min(best.handler, Millis(handler));
        best.util = std::min(best.util, Millis(util));
    }
    return best;
}

bool Report(const char* what, const Comparison& c)
{
    const double ratio = c.handler / c.util;
    std::printf("%-44s handler %8.1f ms   util %8.1f ms   ratio %.2f  (target <= 2.00) %s\n", what, c.handler, c.util,
        ratio, ratio <= 2.0 ? "ok" : "OVER");
    return ratio <= 2.0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    SetDialogsScripted(true);
    RegisterBuiltInResources();
    QTemporaryDir appDir;
    SetAppDirOverride(appDir.path());
    const std::string utilDir = QFile::encodeName(appDir.path()).toStdString() + "/util-";
    QStringEncoder gbk("GBK");
    const auto toGbk = [&](const QString& s) { return QByteArray(gbk.encode(s)).toStdString(); };

    TMainFrm frm;
    frm.show();
    QApplication::processEvents();

    // The server table, in the window and as util/ sees it.
    std::vector<ServerEntry> entries;
    entries.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        const QStringList row{QStringLiteral("分组%1").arg(i % 7), QStringLiteral("服务器%1").arg(i),
            QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), QString::number(7000 + i),
            QStringLiteral("http://notice.example/%1").arg(i), QStringLiteral("http://home.example/%1").arg(i)};
        frm.AddServerEntry(row[0], row[1], row[2], row[3], row[4], row[5]);
        entries.push_back({toGbk(row[0]), toGbk(row[1]), toGbk(row[2]), toGbk(row[3]), toGbk(row[4]), toGbk(row[5])});
    }

    // The update list: a header and 100,000 entry lines.
    QString memo = QStringLiteral(";类型\t目录\t文件名\tMD5\t下载地址\n");
    for (int i = 0; i < kLines; ++i)
        memo += QString::fromStdString(MakePatchEntryLine(i % 3, "Data/", "file" + std::to_string(i) + ".dat",
                    "0123456789abcdef0123456789abcdef", "http://patch.example/file" + std::to_string(i) + ".zip"))
            + QLatin1Char('\n');
    frm.Memo1->setPlainText(memo);
    QApplication::processEvents();
    const std::string memoBytes = toGbk(QString(memo).replace(QLatin1Char('\n'), QStringLiteral("\r\n")));

    std::string error;
    const Comparison list = Compare([&] { frm.bsSkinButton8->click(); },
        [&] {
            const std::string content = ScrambleText(BuildServerListText(entries), ListKey()) + "\r\n";
            if (!WriteFileAtomic(utilDir + "List.txt", content, error)) std::printf("util write failed: %s\n", error.c_str());
        });
    const Comparison patch = Compare([&] { frm.SavePatchListBtn->click(); },
        [&] {
            const std::string content = ScrambleText(memoBytes, ListKey()) + "\r\n";
            if (!WriteFileAtomic(utilDir + "PatchList.txt", content, error)) std::printf("util write failed: %s\n", error.c_str());
        });

    // Both sides must have produced the same bytes, or the comparison means nothing.
    bool same = true;
    for (const char* name : {"List.txt", "PatchList.txt"}) {
        const std::string a = ReadBack(appDir.filePath(name)), b = ReadBack(appDir.filePath(QStringLiteral("util-") + name));
        if (a.empty() || a != b) {
            std::printf("%s: the handler's file (%zu bytes) differs from util's (%zu bytes)\n", name, a.size(), b.size());
            same = false;
        }
    }
    for (const MessageRecord& m : frm.Mes->messages)
        if (m.kind != MsgKind::Information) {
            std::printf("unexpected message: %s\n", m.text.toLocal8Bit().constData());
            same = false;
        }

    std::printf("best of %d runs each\n", kRuns);
    bool ok = Report("List.txt, 10,000 rows (bsSkinButton8Click)", list);
    ok = Report("PatchList.txt, 100,000 lines (SavePatchListBtnClick)", patch) && ok;
    return same && ok ? 0 : 1;
}
