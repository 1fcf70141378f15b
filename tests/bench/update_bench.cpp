// The launchers' update path against the floor of their platform, on the same files from the same
// nginx on 127.0.0.1, in interleaved rounds (each round runs every side once, so that a change in
// the machine's load falls on all of them):
//   1. one large file: the Linux launcher's download + digest + move into place against `curl -o`
//      followed by `md5sum`;
//   2. many small files listed in one update list against one curl invocation fetching every
//      address over one connection.
// With --windows 1 (in a build with the Windows launcher) every round also runs the Windows
// launcher, game_launcher.exe with a record appended, headless under Wine (whole runs: Wine's
// start, both lists, the updates), against winhttp_minimal.exe fetching the same files in the same
// prefix (Wine's start, the fetches). Prints every round's pairs and ratios, the median ratios,
// peak memory and the load average before and after.
//
// It also reads an update list of many entries and prints its peak memory against the list's size.
// The Wine prefix is $WINEPREFIX when it exists (the test run's), otherwise one made for the
// benchmark and removed.
//
// --windows-launcher names another game_launcher.exe to measure (an earlier build, say).
//
// With --load N, N processes that only spin run during the rounds: the machine is busy, storing
// is at times slower than receiving, and every round must still complete. Every program the
// benchmark runs is given at most --limit seconds (600) and counts as failed after it.
//
//   update_bench [--size-mib N] [--files N] [--list-entries N] [--dir path] [--windows 1] [--rounds N]
//                [--load N] [--limit seconds] [--windows-launcher path]
//                (defaults: 1024 MiB, 2000 files, 100,000 list entries, 3 rounds, no load)
#include "DataFile.h"
#include "../e2e/CpuLoad.h"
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
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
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

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The times of one side over the rounds.
struct Series {
    std::vector<double> seconds;
    double median() const
    {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
};

// Median of the ratios of pairs run in the same round.
double MedianRatio(const Series& a, const Series& b)
{
    Series r;
    for (std::size_t i = 0; i < a.seconds.size() && i < b.seconds.size(); ++i) r.seconds.push_back(a.seconds[i] / b.seconds[i]);
    return r.median();
}

struct Measured {
    double seconds = 0;
    long peakKiB = 0;
    std::string output;
};

// The longest any program the benchmark runs may take.
int gLimitSeconds = 600;

// Runs a program (no shell) and returns its wall time, its peak memory (polled every millisecond
// from /proc, which a forked child's own accounting would overstate) and its standard output.
// Exits when it fails or is still running after the limit (it is killed then).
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
        if (clock.elapsed() > gLimitSeconds * 1000LL) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            std::fprintf(stderr, "still running after %d s, killed: %s\n%s\n", gLimitSeconds, command[0].c_str(), m.output.c_str());
            std::exit(1);
        }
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
// Stops the bench's own prefix (its wine server and X server) and deletes it; once.
void RemoveOwnPrefix()
{
    static bool removed = false;
    if (!std::exchange(removed, true)) (void)std::system("\"" WINE_SCRIPT "\" remove >/dev/null 2>&1");
}

// The Windows launcher's side: launcher files with their records, run headless under Wine.
struct WindowsSide {
    std::string dir, prefix;
    std::string exe = WINDOWS_LAUNCHER_EXE;   // the launcher template, records appended to copies
    bool ownPrefix = false;
    long peakKiB = 0, minimalPeakKiB = 0;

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
        fs::copy_file(exe, path, fs::copy_options::overwrite_existing);
        if (!AppendLauncherRecord(path, MakeLauncherRecord("bench", serverList, patchList, "client.exe", ""))) std::exit(1);
        return path;
    }

    Measured run(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command{WINE_SCRIPT, "run"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return Run(command);
    }

    // One whole headless run into a fresh client folder, with the launcher's own desktop folder.
    Measured headless(const std::string& launcher)
    {
        const std::string client = dir + "/client";
        fs::remove_all(client);
        fs::create_directories(client);
        return run({launcher, "--headless", "--yes", "--client-dir", WinPath(client), "--desktop-dir",
            WinPath(fs::path(launcher).parent_path().string() + "/desktop"), "--timeout", "60"});
    }

    // A measured run; its time, checked to have applied count.
    double update(const std::string& launcher, int count)
    {
        const Measured m = headless(launcher);
        if (m.output.find("updates applied: " + std::to_string(count) + "\n") == std::string::npos
            || m.output.find("error: ") != std::string::npos) {
            std::fprintf(stderr, "the Windows launcher's run failed:\n%s\n", m.output.c_str());
            std::exit(1);
        }
        peakKiB = std::max(peakKiB, m.peakKiB);
        return m.seconds;
    }

    // winhttp_minimal.exe over a list of "<path> <output>" lines, into a fresh folder.
    double minimal(quint16 port, const std::vector<std::string>& paths)
    {
        const std::string out = dir + "/minimal";
        fs::remove_all(out);
        fs::create_directories(out);
        std::ofstream list(dir + "/minimal.list");
        // The names the launcher writes: under Wine each new name is compared with every name in
        // its folder, so the names are part of what is measured.
        for (const std::string& path : paths) list << "/" << path << " " << WinPath(out + "/" + fs::path(path).filename().string()) << "\n";
        list.close();
        const Measured m = run({WINHTTP_MINIMAL_EXE, "127.0.0.1", std::to_string(port), WinPath(dir + "/minimal.list")});
        minimalPeakKiB = std::max(minimalPeakKiB, m.peakKiB);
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
    int rounds = 3;
    int load = 0;
    std::string windowsLauncher;
    std::string dir = (fs::temp_directory_path() / "update_bench").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size-mib") sizeMiB = std::stoull(argv[i + 1]);
        else if (option == "--files") files = std::stoi(argv[i + 1]);
        else if (option == "--dir") dir = argv[i + 1];
        else if (option == "--list-entries") listEntries = std::stoi(argv[i + 1]);
        else if (option == "--windows") windows = std::string(argv[i + 1]) == "1";
        else if (option == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
        else if (option == "--load") load = std::max(0, std::stoi(argv[i + 1]));
        else if (option == "--limit") gLimitSeconds = std::max(1, std::stoi(argv[i + 1]));
        else if (option == "--windows-launcher") windowsLauncher = argv[i + 1];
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

#ifdef WINE_SCRIPT
    WindowsSide win;
    std::string bigLauncher, smallLauncher;
    std::vector<std::string> smallPaths;
    if (windows) {
        win.dir = dir + "/windows";
        if (!windowsLauncher.empty()) win.exe = windowsLauncher;
        const char* prefix = std::getenv("WINEPREFIX");
        if (prefix && fs::exists(std::string(prefix) + "/.test-display")) {
            win.prefix = prefix;
        } else {
            win.prefix = dir + "/wineprefix";
            win.ownPrefix = true;
            ::setenv("WINEPREFIX", win.prefix.c_str(), 1);
            Run({WINE_SCRIPT, "create"});
            // Removed however the bench ends: its wine server stays up until then.
            std::atexit(RemoveOwnPrefix);
            // Both programs run with the wine server up: it would otherwise go idle and stop
            // during the Linux runs, and whichever ran next would pay for its start and for
            // Wine's services starting again (seconds, once 10 s).
            Run({WINE_SCRIPT, "serve"});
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
        // What is measured is a player's later start: the first one has made the desktop
        // shortcut, and has started Wine's services. So each launcher runs once first, at its own
        // path, with nothing to update.
        publish("WarmList.txt", {});
        for (const char* name : {"big", "small"}) win.headless(win.makeLauncher(name, url("List.txt"), url("WarmList.txt")));
        bigLauncher = win.makeLauncher("big", url("List.txt"), url("BigList.txt"));
        smallLauncher = win.makeLauncher("small", url("List.txt"), url("SmallList.txt"));
        for (int i = 0; i < files; ++i) smallPaths.push_back("small/" + std::to_string(i) + ".bin");
    }
#endif
    std::printf("load average before: %s\n", LoadAverage().c_str());

    // The launcher's peak is measured from here: the data generation before does not count.
    std::ofstream("/proc/self/clear_refs") << "5";
    auto busy = std::make_unique<CpuLoad>(load);
    if (load) std::printf("%d processes keep the cores busy during the rounds\n", busy->processes());
    Series launcherBig, curlBig, launcherSmall, curlSmall, winBig, minimalBig, winSmall, minimalSmall;
    long curlPeak = 0;
    for (int round = 0; round < rounds; ++round) {
        launcherBig.seconds.push_back(LauncherRun(big, client, self));
        fs::remove_all(client);
        const Measured fetched = Run({"curl", "-sf", "-o", curlOut + "/big.bin", url("big.bin")});
        const Measured digested = Run({"md5sum", curlOut + "/big.bin"});
        if (digested.output.rfind(bigDigest, 0) != 0) {
            std::fprintf(stderr, "curl's copy has another digest: %s\n", digested.output.c_str());
            return 1;
        }
        curlBig.seconds.push_back(fetched.seconds + digested.seconds);
        curlPeak = std::max({curlPeak, fetched.peakKiB, digested.peakKiB});
        fs::remove(curlOut + "/big.bin");
#ifdef WINE_SCRIPT
        if (windows) {
            winBig.seconds.push_back(win.update(bigLauncher, 1));
            fs::remove_all(win.dir + "/client");
            minimalBig.seconds.push_back(win.minimal(nginx.port(), {"big.bin"}));
            fs::remove_all(win.dir + "/minimal");
        }
#endif
        launcherSmall.seconds.push_back(LauncherRun(small, client, self));
        fs::remove_all(client);
        const Measured many = Run({"curl", "-sf", "-K", dir + "/curl.config"});
        curlSmall.seconds.push_back(many.seconds);
        curlPeak = std::max(curlPeak, many.peakKiB);
        for (int i = 0; i < files; ++i) {
            if (fs::file_size(curlOut + "/" + std::to_string(i) + ".bin") != 4096) return 1;
            fs::remove(curlOut + "/" + std::to_string(i) + ".bin");
        }
#ifdef WINE_SCRIPT
        if (windows) {
            winSmall.seconds.push_back(win.update(smallLauncher, files));
            fs::remove_all(win.dir + "/client");
            minimalSmall.seconds.push_back(win.minimal(nginx.port(), smallPaths));
            fs::remove_all(win.dir + "/minimal");
        }
#endif
        const std::size_t r = static_cast<std::size_t>(round);
        std::printf("round %d: Linux large %.3f/%.3f s = %.2f, small %.3f/%.3f s = %.2f", round + 1, launcherBig.seconds[r],
            curlBig.seconds[r], launcherBig.seconds[r] / curlBig.seconds[r], launcherSmall.seconds[r], curlSmall.seconds[r],
            launcherSmall.seconds[r] / curlSmall.seconds[r]);
        if (windows && winBig.seconds.size() > r)
            std::printf("; Windows large %.3f/%.3f s = %.2f, small %.3f/%.3f s = %.2f", winBig.seconds[r], minimalBig.seconds[r],
                winBig.seconds[r] / minimalBig.seconds[r], winSmall.seconds[r], minimalSmall.seconds[r],
                winSmall.seconds[r] / minimalSmall.seconds[r]);
        std::printf("; load %s\n", LoadAverage().c_str());
        std::fflush(stdout);
    }
    const long launcherPeak = PeakKiB(::getpid());
    busy.reset();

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
    if (windows && win.ownPrefix) RemoveOwnPrefix();
#else
    if (windows) std::fprintf(stderr, "this build has no Windows launcher; --windows is ignored\n");
#endif
    nginx.stop();
    fs::remove_all(dir);

    std::printf("load average after: %s\n", LoadAverage().c_str());
    std::printf("rounds: %d, with %d processes spinning during them\n", rounds, load);
    std::printf("large file (%llu MiB): Linux launcher download+digest+move %.3f s, curl -o + md5sum %.3f s (medians), median ratio %.2f (target <= 1.00)\n",
        static_cast<unsigned long long>(sizeMiB), launcherBig.median(), curlBig.median(), MedianRatio(launcherBig, curlBig));
    std::printf("small files (%d x 4 KiB, one list): Linux launcher %.3f s, one curl over one connection %.3f s (medians), median ratio %.2f (target <= 1.50)\n",
        files, launcherSmall.median(), curlSmall.median(), MedianRatio(launcherSmall, curlSmall));
    std::printf("peak memory: Linux launcher process %.1f MiB (Qt included), largest of curl and md5sum %.1f MiB\n", launcherPeak / 1024.0,
        curlPeak / 1024.0);
#ifdef WINE_SCRIPT
    if (windows) {
        std::printf("Windows launcher under Wine, whole headless runs (Wine's start, both lists, the updates), against winhttp_minimal.exe "
                    "(Wine's start, the fetches):\n");
        std::printf("  large file: %.3f s against %.3f s (medians), median ratio %.2f (target <= 1.20)\n", winBig.median(),
            minimalBig.median(), MedianRatio(winBig, minimalBig));
        std::printf("  small files: %.3f s against %.3f s (medians), median ratio %.2f (target <= 1.20)\n", winSmall.median(),
            minimalSmall.median(), MedianRatio(winSmall, minimalSmall));
        std::printf("  peak memory of the Wine process: launcher %.1f MiB, minimal program %.1f MiB; game_launcher.exe is %llu bytes\n",
            win.peakKiB / 1024.0, win.minimalPeakKiB / 1024.0, static_cast<unsigned long long>(fs::file_size(win.exe)));
    }
#endif
    return 0;
}
