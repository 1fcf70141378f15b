// The update list composer on a large file: opening it and adding its entry through the main
// window, against FileMd5Hex alone on the same file, in one run; and how long the window goes
// without a progress update or any event processing meanwhile. Then the tab's handlers on a
// memo of 100,000 entry lines.
//
//   composer_bench [--size-mib N] [FILE]   default: a 2048 MiB file created in the temp folder
//                                          and removed at the end
//
// The file is read once before timing so both sides read it from the page cache. Runs alternate
// between the two sides; the best of five of each is compared.

#include "DataFile.h"
#include "Main.h"
#include "util/Md5.h"

#include <QApplication>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = 1u << 20;
constexpr int kRuns = 5;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Processor time of this thread: on a busy machine it shows the work itself, apart from waiting.
double ThreadCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct ComposerRun {
    double seconds = 0;
    double cpuSeconds = 0;
    double longestUpdateGap = 0;   // between two consecutive progress values
    double longestEventGap = 0;    // between two moments the event loop ran, click to end
    int updates = 0;
};

// Opens the file through the scripted dialog and adds its entry, watching the progress dialog
// and the event loop from timers that only fire when the digest lets events through.
ComposerRun RunComposer(TMainFrm& frm, const QString& path)
{
    ComposerRun run;
    std::vector<Clock::time_point> updates, events;
    QTimer pulse;
    pulse.setInterval(0);
    QObject::connect(&pulse, &QTimer::timeout, [&] { events.push_back(Clock::now()); });
    QTimer::singleShot(0, &frm, [&] {
        auto* dialog = frm.findChild<QProgressDialog*>("Md5ProgressDialog");
        auto* bar = dialog ? dialog->findChild<QProgressBar*>() : nullptr;
        if (!bar) return;
        updates.push_back(Clock::now());
        QObject::connect(bar, &QProgressBar::valueChanged, [&] { updates.push_back(Clock::now()); });
    });

    frm.bsSkinOpenDialog1->nextAnswers << path;
    const double c0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    pulse.start();
    frm.OpenFileBtn->click();
    frm.bsSkinButton5->click();
    pulse.stop();
    const auto t1 = Clock::now();

    run.seconds = Seconds(t1 - t0);
    run.cpuSeconds = ThreadCpuSeconds() - c0;
    run.updates = static_cast<int>(updates.size());
    for (std::size_t i = 1; i < updates.size(); ++i)
        run.longestUpdateGap = std::max(run.longestUpdateGap, Seconds(updates[i] - updates[i - 1]));
    events.insert(events.begin(), t0);
    events.push_back(t1);
    for (std::size_t i = 1; i < events.size(); ++i)
        run.longestEventGap = std::max(run.longestEventGap, Seconds(events[i] - events[i - 1]));
    return run;
}

template <class F>
double CpuTime(F&& f)
{
    const double c0 = ThreadCpuSeconds();
    f();
    return ThreadCpuSeconds() - c0;
}

template <class F>
double Time(F&& f)
{
    const auto t0 = Clock::now();
    f();
    return Seconds(Clock::now() - t0);
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t sizeMiB = 2048;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size-mib") == 0 && i + 1 < argc)
            sizeMiB = std::strtoull(argv[++i], nullptr, 10);
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [--size-mib N] [FILE]\n", argv[0]);
            return 2;
        } else
            path = argv[i];
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetDialogsScripted(true);
    RegisterBuiltInResources();
    QTemporaryDir appDir;
    SetAppDirOverride(appDir.path());

    bool created = false;
    if (path.empty()) {
        path = (std::filesystem::temp_directory_path() / "composer_bench.bin").string();
        std::printf("creating %s (%llu MiB) ...\n", path.c_str(), static_cast<unsigned long long>(sizeMiB));
        std::fflush(stdout);
        if (!CreateDataFile(path, sizeMiB * kMiB)) {
            std::perror(path.c_str());
            std::filesystem::remove(path);
            return 1;
        }
        created = true;
    }
    std::error_code ec;
    const double mb = static_cast<double>(std::filesystem::file_size(path, ec)) / 1e6;
    std::printf("file %s, %.1f MB\n", path.c_str(), mb);

    int status = 0;
    {
        TMainFrm frm;
        frm.show();
        frm.RzPageControl1->setCurrentIndex(2);
        frm.DownAddressEdt->setText("http://127.0.0.1/big.bin");
        const QString qpath = QString::fromLocal8Bit(path.c_str());

        std::string plain = FileMd5Hex(path);  // warm-up: the file into the page cache
        double tPlain = 1e300, cpuPlain = 1e300, cpuComposer = 1e300;
        ComposerRun best;
        best.seconds = 1e300;
        double longestUpdateGap = 0, longestEventGap = 0;
        int updates = 0;
        for (int i = 0; i < kRuns; ++i) {
            double cpu = 0;
            tPlain = std::min(tPlain, Time([&] { cpu = CpuTime([&] { plain = FileMd5Hex(path); }); }));
            cpuPlain = std::min(cpuPlain, cpu);
            const ComposerRun run = RunComposer(frm, qpath);
            if (run.seconds < best.seconds) best = run;
            cpuComposer = std::min(cpuComposer, run.cpuSeconds);
            longestUpdateGap = std::max(longestUpdateGap, run.longestUpdateGap);
            longestEventGap = std::max(longestEventGap, run.longestEventGap);
            updates = run.updates;
        }
        const double ratio = best.seconds / tPlain;
        std::printf("FileMd5Hex alone       %s  %7.3f s  %8.1f MB/s\n", plain.c_str(), tPlain, mb / tPlain);
        std::printf("composer open + add    %s  %7.3f s  %8.1f MB/s\n",
            frm.Md5Edt->text().toLatin1().constData(), best.seconds, mb / best.seconds);
        std::printf("ratio composer / FileMd5Hex: %.3f (target <= 1.1)%s\n", ratio, ratio <= 1.1 ? "" : "  OVER TARGET");
        std::printf("thread processor time: FileMd5Hex %.3f s, composer %.3f s, ratio %.3f\n",
            cpuPlain, cpuComposer, cpuComposer / cpuPlain);
        std::printf("progress updates per run: %d; longest interval between two: %.1f ms\n",
            updates, longestUpdateGap * 1e3);
        std::printf("longest interval without event processing (click to end): %.1f ms\n", longestEventGap * 1e3);
        if (frm.Md5Edt->text().toStdString() != plain) {
            std::printf("DIGESTS DIFFER\n");
            status = 1;
        }
        if (!frm.Mes->messages.isEmpty()) {
            std::printf("unexpected message: %s\n", frm.Mes->messages.last().text.toLocal8Bit().constData());
            status = 1;
        }

        // A memo of 100,000 entry lines through the tab's handlers.
        QString text = QStringLiteral(";文件类型(0=普通文件 1=登陆器 2=ZIP压缩文件)\t目录\t文件名称\tMD5值\t下载地址");
        for (int i = 0; i < 100000; ++i)
            text += QStringLiteral("\n0\tData/\t补丁%1.zip\t%2\thttp://127.0.0.1/patch/补丁%1.zip")
                        .arg(i).arg(QString::fromStdString(plain));
        frm.Memo1->setPlainText(text);
        const double tAdd = Time([&] { frm.bsSkinButton5->click(); });
        const double tList = Time([&] { frm.SavePatchListBtn->click(); });
        const double tRecord = Time([&] { frm.SaveTxtBtn->click(); });
        const QString saved = frm.Memo1->toPlainText();
        frm.LoadPatchFileOpenDialog->nextAnswers << appDir.filePath(QStringLiteral("更新补丁记录.txt"));
        const double tLoad = Time([&] { frm.LoadPatchListBtn->click(); });
        std::printf("100,000-line memo: add %.1f ms, PatchList.txt %.1f ms, record file %.1f ms, load %.1f ms\n",
            tAdd * 1e3, tList * 1e3, tRecord * 1e3, tLoad * 1e3);
        if (frm.Memo1->toPlainText() != saved + "\n") {
            std::printf("the reloaded memo differs from the saved one\n");
            status = 1;
        }
    }
    if (created) std::filesystem::remove(path, ec);
    return status;
}
