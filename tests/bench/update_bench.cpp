// The launcher's update path against curl, on the same files from the same nginx on 127.0.0.1:
//   1. one large file: the launcher's download + digest + move into place, against `curl -o`
//      followed by `md5sum`;
//   2. many small files listed in one update list, against one curl invocation fetching every
//      address over one connection.
// Each side runs twice, alternating; the better time of each counts. Prints both figures, the
// ratio (launcher / curl) and peak memory.
//
// It also reads an update list of many entries and prints its peak memory against the list's size.
//
// With --windows 1 (in a build with the Windows launcher) the same two runs are made by the
// Windows launcher itself, game_launcher.exe with a record appended, headless under Wine: whole
// runs (Wine's start, both lists, the updates), printed beside the figures above together with
// the time Wine needs to start the program at all (game_launcher.exe --help). The Wine prefix is
// $WINEPREFIX when it exists (the test run's), otherwise one made for the benchmark and removed.
//
//   update_bench [--size-mib N] [--files N] [--list-entries N] [--dir path] [--windows 1]
//                (defaults: 1024 MiB, 2000 files, 100,000 list entries)
#include "DataFile.h"
#include "../e2e/NginxServer.h"

#include "CurlFetcher.h"
#include "Start.h"
#include "util/HUtil32.h"
#include "util/ListFiles.h"
#include "Updates.h"
#include "util/Md5.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct NullUi : LauncherUi {
    std::string lastError;
    void reportLine(const std::string& line) override
    {
        if (line.rfind("error: ", 0) == 0) lastError = line;
    }
    bool askConsent(const std::string&) override { return true; }
};

double LauncherRun(const std::vector<PatchEntry>& entries, const std::string& client, const std::string& self)
{
    fs::remove_all(client);
    fs::create_directories(client);
    CurlFetcher fetcher;
    NullUi ui;
    UpdateContext context;
    context.clientDir = client;
    context.selfPath = self;
    context.fetcher = &fetcher;
    context.ui = &ui;
    QElapsedTimer clock;
    clock.start();
    const UpdateRun run = ApplyUpdates(entries, context);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (run.outcome != UpdateOutcome::Done || run.applied != static_cast<int>(entries.size())) {
        std::fprintf(stderr, "launcher run failed: %s\n", ui.lastError.c_str());
        std::exit(1);
    }
    return seconds;
}

// A process's peak resident memory so far (VmHWM) or its current one (VmRSS), in KiB; 0 when it
// cannot be read.
long MemoryKiB(pid_t pid, const char* field = "VmHWM:")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return 0;
}

long PeakKiB(pid_t pid)
{
    return MemoryKiB(pid);
}

struct Measured {
    double seconds = 0;
    long peakKiB = 0;
    std::string output;
};

// Runs a program (no shell) and returns its wall time, its peak memory (polled every millisecond
// from /proc, which a forked child's own accounting would overstate) and its standard output.
// Exits when it fails.
Measured Run(const std::vector<std::string>& command)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(1);
    Measured m;
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        std::vector<char*> args;
        for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    char buffer[4096];
    for (;;) {
        m.peakKiB = std::max(m.peakKiB, PeakKiB(pid));
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) m.output.append(buffer, static_cast<std::size_t>(n));
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        ::usleep(1000);
    }
    m.seconds = clock.nsecsElapsed() / 1e9;
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) m.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", command[0].c_str());
        std::exit(1);
    }
    return m;
}

#ifdef WINE_SCRIPT
// The Windows launcher's side: launcher files with their records, run headless under Wine.
struct WindowsSide {
    std::string dir, prefix;
    bool ownPrefix = false;
    double wineStart = 1e9, big = 1e9, small = 1e9;
    long peakKiB = 0;

    static std::string WinPath(std::string path)
    {
        for (char& c : path)
            if (c == '/') c = '\\';
        return "Z:" + path;
    }

    // A launcher that reads its update list from patchList, in its own folder.
    std::string makeLauncher(const std::string& name, const std::string& serverList, const std::string& patchList) const
    {
        const std::string folder = dir + "/" + name;
        fs::create_directories(folder);
        const std::string path = folder + "/game.exe";
        fs::copy_file(WINDOWS_LAUNCHER_EXE, path, fs::copy_options::overwrite_existing);
        if (!AppendLauncherRecord(path, MakeLauncherRecord("bench", serverList, patchList, "client.exe", ""))) std::exit(1);
        return path;
    }

    Measured run(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command{WINE_SCRIPT, "run"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return Run(command);
    }

    // One whole headless run into a fresh client folder; its time, checked to have applied count.
    double update(const std::string& launcher, int count)
    {
        const std::string client = dir + "/client";
        fs::remove_all(client);
        fs::create_directories(client);
        const Measured m = run({launcher, "--headless", "--yes", "--client-dir", WinPath(client), "--desktop-dir",
            WinPath(dir + "/desktop"), "--timeout", "60"});
        if (m.output.find("updates applied: " + std::to_string(count) + "\n") == std::string::npos
            || m.output.find("error: ") != std::string::npos) {
            std::fprintf(stderr, "the Windows launcher's run failed:\n%s\n", m.output.c_str());
            std::exit(1);
        }
        peakKiB = std::max(peakKiB, m.peakKiB);
        return m.seconds;
    }
};
#endif

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::uint64_t sizeMiB = 1024;
    int files = 2000;
    int listEntries = 100000;
    bool windows = false;
    std::string dir = (fs::temp_directory_path() / "update_bench").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size-mib") sizeMiB = std::stoull(argv[i + 1]);
        else if (option == "--files") files = std::stoi(argv[i + 1]);
        else if (option == "--dir") dir = argv[i + 1];
        else if (option == "--list-entries") listEntries = std::stoi(argv[i + 1]);
        else if (option == "--windows") windows = std::string(argv[i + 1]) == "1";
    }
    fs::remove_all(dir);
    const std::string web = dir + "/web", client = dir + "/client", curlOut = dir + "/curl";
    fs::create_directories(web + "/small");
    fs::create_directories(curlOut);

    std::printf("preparing %llu MiB and %d files of 4 KiB in %s\n", static_cast<unsigned long long>(sizeMiB), files, dir.c_str());
    if (!CreateDataFile(web + "/big.bin", sizeMiB << 20)) return 1;
    const std::string bigDigest = FileMd5Hex(web + "/big.bin");
    std::vector<std::string> smallDigests;
    for (int i = 0; i < files; ++i) {
        std::string data(4096, '\0');
        for (int k = 0; k < 4096; ++k) data[static_cast<std::size_t>(k)] = static_cast<char>((i * 131 + k * 7) ^ (k >> 3));
        std::ofstream(web + "/small/" + std::to_string(i) + ".bin", std::ios::binary).write(data.data(), 4096);
        smallDigests.push_back(Md5Hex(data));
    }

    NginxServer nginx(QString::fromStdString(web));
    QString error;
    if (!nginx.start(error)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(error));
        return 1;
    }
    const auto url = [&](const std::string& path) { return nginx.url(QString::fromStdString(path)).toStdString(); };

    const std::vector<PatchEntry> big = {PatchEntry{0, "./", "big.bin", bigDigest, url("big.bin")}};
    std::vector<PatchEntry> small;
    std::string curlConfig;
    for (int i = 0; i < files; ++i) {
        const std::string name = std::to_string(i) + ".bin";
        small.push_back(PatchEntry{0, "Data/", name, smallDigests[static_cast<std::size_t>(i)], url("small/" + name)});
        curlConfig += "url = \"" + url("small/" + name) + "\"\noutput = \"" + curlOut + "/" + name + "\"\n";
    }
    std::ofstream(dir + "/curl.config") << curlConfig;
    const std::string self = dir + "/launcher";

    // The launcher's peak is measured from here: the data generation before does not count.
    std::ofstream("/proc/self/clear_refs") << "5";
    double launcherBig = 1e9, curlBig = 1e9, launcherSmall = 1e9, curlSmall = 1e9;
    long curlPeak = 0;
    for (int round = 0; round < 2; ++round) {
        launcherBig = std::min(launcherBig, LauncherRun(big, client, self));
        fs::remove_all(client);
        const Measured fetched = Run({"curl", "-sf", "-o", curlOut + "/big.bin", url("big.bin")});
        const Measured digested = Run({"md5sum", curlOut + "/big.bin"});
        if (digested.output.rfind(bigDigest, 0) != 0) {
            std::fprintf(stderr, "curl's copy has another digest: %s\n", digested.output.c_str());
            return 1;
        }
        curlBig = std::min(curlBig, fetched.seconds + digested.seconds);
        curlPeak = std::max({curlPeak, fetched.peakKiB, digested.peakKiB});
        fs::remove(curlOut + "/big.bin");
        launcherSmall = std::min(launcherSmall, LauncherRun(small, client, self));
        fs::remove_all(client);
        const Measured many = Run({"curl", "-sf", "-K", dir + "/curl.config"});
        curlSmall = std::min(curlSmall, many.seconds);
        curlPeak = std::max(curlPeak, many.peakKiB);
        for (int i = 0; i < files; ++i) {
            if (fs::file_size(curlOut + "/" + std::to_string(i) + ".bin") != 4096) return 1;
            fs::remove(curlOut + "/" + std::to_string(i) + ".bin");
        }
    }
    const long launcherPeak = PeakKiB(::getpid());

    // Reading a large update list: fetched, stored and read against the applied digests.
    std::string plain;
    for (int i = 0; i < listEntries; ++i)
        plain += MakePatchEntryLine(0, "Data/sub/", "file" + std::to_string(i) + ".dat", Md5Hex(std::to_string(i)),
                     url("files/file" + std::to_string(i) + ".dat")) + "\r\n";
    std::string listFile = ScrambleText(plain, ListKey()) + "\r\n";
    std::string().swap(plain);
    std::ofstream(web + "/PatchList.txt", std::ios::binary) << listFile;
    const double listMiB = listFile.size() / 1048576.0;
    {
        std::string().swap(listFile);
        fs::remove_all(client);
        fs::create_directories(client);
        CurlFetcher fetcher;
        NullUi ui;
        StartContext context;
        context.settings.patchListUrl = url("PatchList.txt");
        context.clientDir = client;
        context.selfPath = self;
        context.fetcher = &fetcher;
        context.ui = &ui;
        const long before = MemoryKiB(::getpid(), "VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        QElapsedTimer clock;
        clock.start();
        const PatchListStep step = LoadPatchList(context);
        const double seconds = clock.nsecsElapsed() / 1e9;
        const double aboveMiB = (PeakKiB(::getpid()) - before) / 1024.0;
        if (!step.ok || step.entries.size() != static_cast<std::size_t>(listEntries)) {
            std::fprintf(stderr, "update list not read: %s\n", step.error.c_str());
            return 1;
        }
        std::printf("update list of %d entries (%.1f MiB): fetched, stored and read in %.3f s; peak memory %.1f MiB above the start, %.1f times the list\n",
            listEntries, listMiB, seconds, aboveMiB, aboveMiB / listMiB);
    }
#ifdef WINE_SCRIPT
    WindowsSide win;
    if (windows) {
        win.dir = dir + "/windows";
        const char* prefix = std::getenv("WINEPREFIX");
        if (prefix && fs::exists(std::string(prefix) + "/.test-display")) {
            win.prefix = prefix;
        } else {
            win.prefix = dir + "/wineprefix";
            win.ownPrefix = true;
            ::setenv("WINEPREFIX", win.prefix.c_str(), 1);
            Run({WINE_SCRIPT, "create"});
        }
        std::ofstream(web + "/List.txt", std::ios::binary)
            << ScrambleText(BuildServerListText({ServerEntry{"g", "bench", "127.0.0.1", "7000", url("n.html"), ""}}), ListKey()) + "\r\n";
        const auto publish = [&](const std::string& name, const std::vector<PatchEntry>& entries) {
            std::string plain;
            for (const PatchEntry& e : entries) plain += MakePatchEntryLine(e.type, e.dir, e.name, e.md5, e.url) + "\r\n";
            std::ofstream(web + "/" + name, std::ios::binary) << ScrambleText(plain, ListKey()) + "\r\n";
        };
        publish("BigList.txt", big);
        publish("SmallList.txt", small);
        const std::string bigLauncher = win.makeLauncher("big", url("List.txt"), url("BigList.txt"));
        const std::string smallLauncher = win.makeLauncher("small", url("List.txt"), url("SmallList.txt"));
        for (int round = 0; round < 2; ++round) {
            win.wineStart = std::min(win.wineStart, win.run({bigLauncher, "--help"}).seconds);
            win.big = std::min(win.big, win.update(bigLauncher, 1));
            win.small = std::min(win.small, win.update(smallLauncher, files));
        }
        if (win.ownPrefix) Run({WINE_SCRIPT, "remove"});
    }
#else
    if (windows) std::fprintf(stderr, "this build has no Windows launcher; --windows is ignored\n");
#endif
    nginx.stop();
    fs::remove_all(dir);

    std::printf("large file (%llu MiB): launcher download+digest+move %.3f s, curl -o + md5sum %.3f s, ratio %.2f (target <= 1.00)\n",
        static_cast<unsigned long long>(sizeMiB), launcherBig, curlBig, launcherBig / curlBig);
    std::printf("small files (%d x 4 KiB, one list): launcher %.3f s, one curl over one connection %.3f s, ratio %.2f (target <= 1.50)\n",
        files, launcherSmall, curlSmall, launcherSmall / curlSmall);
    std::printf("peak memory: launcher process %.1f MiB (Qt included), largest of curl and md5sum %.1f MiB\n", launcherPeak / 1024.0,
        curlPeak / 1024.0);
#ifdef WINE_SCRIPT
    if (windows) {
        std::printf("Windows launcher under Wine, whole headless runs (Wine's start, both lists, the updates); Wine starting "
                    "game_launcher.exe --help takes %.3f s:\n", win.wineStart);
        std::printf("  large file: %.3f s, %.3f s less Wine's start, ratio to curl -o + md5sum %.2f\n", win.big,
            win.big - win.wineStart, (win.big - win.wineStart) / curlBig);
        std::printf("  small files: %.3f s, %.3f s less Wine's start, ratio to one curl %.2f\n", win.small,
            win.small - win.wineStart, (win.small - win.wineStart) / curlSmall);
        std::printf("  peak memory of the Wine process %.1f MiB; game_launcher.exe is %llu bytes\n", win.peakKiB / 1024.0,
            static_cast<unsigned long long>(fs::file_size(WINDOWS_LAUNCHER_EXE)));
    }
#endif
    return 0;
}
