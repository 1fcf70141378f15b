// What an interrupted download costs the next run: each launcher (the Linux one, and with
// --windows 1 the Windows one under Wine) is started headless on one large file from a rate-limited
// nginx, killed (SIGKILL, as a closed terminal or a crash would) once its kept download has reached
// --kill-at percent of the file, and started again to the end. Prints, per launcher, the body bytes
// nginx sent on each run (its access log's $body_bytes_sent), the bytes kept after the kill, and
// the second run's share of the file. Not a timed test: it prints figures.
//
//   resume_bench [--size-mib N] [--kill-at percent] [--rate nginx-rate] [--dir path] [--windows 1]
//                [--windows-launcher path (another game_launcher.exe)]
//                (defaults: 1024 MiB, 50 %, 300m a second, a folder under the system's temporary one)
#include "DataFile.h"
#include "../e2e/NginxServer.h"

#include "util/HUtil32.h"
#include "util/ListFiles.h"
#include "util/Md5.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The kept download of a file of the client folder itself; 0 when none yet.
std::uint64_t KeptBytes(const std::string& client)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(client + "/~launcher.partial", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("~launcher.partial-", 0) == 0 && name.find(".info") == std::string::npos) return e.file_size(ec);
    }
    return 0;
}

pid_t Start(const std::vector<std::string>& command, const std::string& output)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::dup2(fd, 1);
        std::vector<char*> args;
        for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Side {
    std::string name;
    std::vector<std::string> prefix;   // what runs the launcher: nothing, or the Wine script's run
    std::string launcher;              // the launcher file, record appended
    std::string clientArgument;        // the client folder as the launcher is given it
};

std::string WinPath(std::string path)
{
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::uint64_t sizeMiB = 1024;
    int killAt = 50;
    std::string rate = "300m";
    bool windows = false;
    std::string windowsLauncher;
    std::string dir = (fs::temp_directory_path() / "resume_bench").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size-mib") sizeMiB = std::stoull(argv[i + 1]);
        else if (option == "--kill-at") killAt = std::stoi(argv[i + 1]);
        else if (option == "--rate") rate = argv[i + 1];
        else if (option == "--dir") dir = argv[i + 1];
        else if (option == "--windows") windows = std::string(argv[i + 1]) == "1";
        else if (option == "--windows-launcher") windowsLauncher = argv[i + 1];
    }
    fs::remove_all(dir);
    const std::string web = dir + "/web";
    fs::create_directories(web);
    const std::uint64_t size = sizeMiB << 20;
    std::printf("preparing %llu MiB in %s; nginx limit_rate %s; kill at %d %%\n", static_cast<unsigned long long>(sizeMiB), dir.c_str(),
        rate.c_str(), killAt);
    if (!CreateDataFile(web + "/big.bin", size)) return 1;
    const std::string digest = FileMd5Hex(web + "/big.bin");

    NginxServer nginx(QString::fromStdString(web), QString::fromStdString("    location / { limit_rate " + rate + "; }\n"));
    QString error;
    if (!nginx.start(error)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(error));
        return 1;
    }
    const auto url = [&](const std::string& path) { return nginx.url(QString::fromStdString(path)).toStdString(); };
    std::ofstream(web + "/List.txt", std::ios::binary)
        << ScrambleText(BuildServerListText({ServerEntry{"g", "bench", "127.0.0.1", "7000", url("n.html"), ""}}), ListKey()) + "\r\n";
    std::ofstream(web + "/PatchList.txt", std::ios::binary)
        << ScrambleText(MakePatchEntryLine(0, "./", "big.bin", digest, url("big.bin")) + "\r\n", ListKey()) + "\r\n";

    std::vector<Side> sides;
    const auto launcherCopy = [&](const std::string& from, const std::string& name) {
        const std::string path = dir + "/" + name;
        fs::copy_file(from, path, fs::copy_options::overwrite_existing);
        if (!AppendLauncherRecord(path, MakeLauncherRecord("bench", url("List.txt"), url("PatchList.txt"), "client.exe", ""))) std::exit(1);
        return path;
    };
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    sides.push_back({"linux", {}, launcherCopy(GAME_LAUNCHER_PATH, "game"), dir + "/client"});
#ifdef WINE_SCRIPT
    if (windows) {
        const char* prefix = std::getenv("WINEPREFIX");
        if (!prefix || !fs::exists(std::string(prefix) + "/.test-display")) {
            std::fprintf(stderr, "--windows 1 needs WINEPREFIX set to a prefix made by tests/wine/wine.sh create\n");
            return 1;
        }
        sides.push_back({"windows", {WINE_SCRIPT, "run"}, launcherCopy(windowsLauncher.empty() ? WINDOWS_LAUNCHER_EXE : windowsLauncher, "game.exe"), WinPath(dir + "/client")});
    }
#else
    (void)windows;
#endif

    int failures = 0;
    for (const Side& side : sides) {
        const std::string client = dir + "/client";
        fs::remove_all(client);
        fs::create_directories(client);
        std::vector<std::string> command = side.prefix;
        for (const std::string& a : {side.launcher, std::string("--headless"), std::string("--yes"), std::string("--client-dir"),
                 side.clientArgument, std::string("--desktop-dir"), side.clientArgument, std::string("--timeout"), std::string("60")})
            command.push_back(a);

        const pid_t first = Start(command, dir + "/first.out");
        QElapsedTimer waited;
        waited.start();
        int status = 0;
        bool ended = false;
        while (KeptBytes(client) < size / 100 * static_cast<std::uint64_t>(killAt) && waited.elapsed() < 600000) {
            if (::waitpid(first, &status, WNOHANG) == first) {
                ended = true;
                break;
            }
            ::usleep(2000);
        }
        if (!ended) {
            ::kill(first, SIGKILL);
            ::waitpid(first, &status, 0);
        }
        const std::uint64_t kept = KeptBytes(client);

        const pid_t second = Start(command, dir + "/second.out");
        ::waitpid(second, &status, 0);
        const std::string out = ReadText(dir + "/second.out");
        const bool applied = WIFEXITED(status) && out.find("updates applied: 1") != std::string::npos && fs::exists(client + "/big.bin")
            && FileMd5Hex(client + "/big.bin") == digest;
        const QList<qulonglong> sent = nginx.bodyBytesSent("/big.bin");
        if (ended || !applied || sent.size() < 2) {
            std::fprintf(stderr, "%s: the runs did not go as planned (first run ended by itself: %d)\n%s\n", side.name.c_str(), ended,
                out.c_str());
            ++failures;
            continue;
        }
        const qulonglong run1 = sent[sent.size() - 2], run2 = sent.last();
        std::printf("%s: run 1 (killed) sent %llu bytes, kept %llu bytes (%.1f %%); run 2 sent %llu bytes = %.1f %% of the file; "
                    "file complete and its digest matches\n",
            side.name.c_str(), run1, static_cast<unsigned long long>(kept), 100.0 * static_cast<double>(kept) / static_cast<double>(size),
            run2, 100.0 * static_cast<double>(run2) / static_cast<double>(size));
        fs::remove_all(client);
    }
    fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
