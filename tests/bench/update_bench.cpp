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
//   update_bench [--size-mib N] [--files N] [--list-entries N] [--dir path]
//                (defaults: 1024 MiB, 2000 files, 100,000 list entries)
#include "DataFile.h"
#include "../e2e/NginxServer.h"

#include "QtFetcher.h"
#include "Start.h"
#include "util/HUtil32.h"
#include "Updates.h"
#include "util/Md5.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
    QNetworkAccessManager network;
    QtFetcher fetcher(network);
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::uint64_t sizeMiB = 1024;
    int files = 2000;
    int listEntries = 100000;
    std::string dir = (fs::temp_directory_path() / "update_bench").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size-mib") sizeMiB = std::stoull(argv[i + 1]);
        else if (option == "--files") files = std::stoi(argv[i + 1]);
        else if (option == "--dir") dir = argv[i + 1];
        else if (option == "--list-entries") listEntries = std::stoi(argv[i + 1]);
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
        QNetworkAccessManager network;
        QtFetcher fetcher(network);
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
    nginx.stop();
    fs::remove_all(dir);

    std::printf("large file (%llu MiB): launcher download+digest+move %.3f s, curl -o + md5sum %.3f s, ratio %.2f (target <= 1.00)\n",
        static_cast<unsigned long long>(sizeMiB), launcherBig, curlBig, launcherBig / curlBig);
    std::printf("small files (%d x 4 KiB, one list): launcher %.3f s, one curl over one connection %.3f s, ratio %.2f (target <= 1.50)\n",
        files, launcherSmall, curlSmall, launcherSmall / curlSmall);
    std::printf("peak memory: launcher process %.1f MiB (Qt included), largest of curl and md5sum %.1f MiB\n", launcherPeak / 1024.0,
        curlPeak / 1024.0);
    return 0;
}
