// Time from process start to the main window shown: the tool against a minimal Qt Widgets program,
// alternated run by run so that drift of the machine touches both alike.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so each child inherits this process's environment, including the
// QT_QPA_PLATFORM set in main.
extern char** environ;

namespace {

// Nanoseconds on the monotonic clock, which changes to the wall clock do not move.
long long Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Milliseconds from spawning the program to the moment it reports its window shown; -1 on failure.
double TimeToShown(const std::string& program, const char* option = nullptr)
{
    // The child's standard output becomes the pipe's write end and its copy of the read end is
    // closed, so the parent reads everything the child prints.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(option), nullptr};
    pid_t pid = 0;
    const long long start = Now();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end too, or read would never see end of file after the child
    // exits.
    close(pipeFds[1]);
    if (rc != 0) { close(pipeFds[0]); return -1; }
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out.empty()) return -1;
    // The output's leading number is taken as a monotonic clock reading in nanoseconds, as
    // subtracting start requires: a reading 25,000,000 ns after start gives 25 ms.
    return (std::atoll(out.c_str()) - start) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Upper middle for an even count; v must not be empty.
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    // The timed programs are looked for beside this one, or in the current folder when argv[0] has
    // no slash.
    const std::string dir = [&] {
        std::string self = argv[0];
        const auto slash = self.find_last_of('/');
        return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    }();
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    // Keeps a platform the caller chose, otherwise uses offscreen.
    setenv("QT_QPA_PLATFORM", getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "offscreen", 1);

    const std::string tool = dir + "/startup_configurator", minimal = dir + "/startup_minimal";
    // Each program runs once untimed first, so no timed run pays for the first load from disk.
    TimeToShown(tool);  // warm the page cache
    TimeToShown(minimal);
    TimeToShown(minimal, "--cjk");
    std::vector<double> toolTimes, latinTimes, cjkTimes, latinRatios, cjkRatios;
    for (int i = 0; i < runs; ++i) {
        // Each program runs once per round in the same order, and each ratio compares runs from
        // the same round.
        const double t = TimeToShown(tool), m = TimeToShown(minimal), c = TimeToShown(minimal, "--cjk");
        if (t < 0 || m < 0 || c < 0) {
            std::fprintf(stderr, "a program did not report its window\n");
            return 1;
        }
        toolTimes.push_back(t);
        latinTimes.push_back(m);
        cjkTimes.push_back(c);
        latinRatios.push_back(t / m);
        cjkRatios.push_back(t / c);
    }
    auto line = [](const char* name, const std::vector<double>& v) {
        std::printf("%-22s median %6.1f ms  (min %.1f, max %.1f)\n", name, Median(v),
            *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    std::printf("runs: %d (platform %s), from process start to the window shown\n", runs, getenv("QT_QPA_PLATFORM"));
    line("tool", toolTimes);
    line("minimal, Chinese label", cjkTimes);
    line("minimal, Latin label", latinTimes);
    // The tool is compared with the Chinese label variant, against a target of at most 1.5.
    std::printf("ratio tool / minimal with Chinese label: median %.2f (target at most 1.5)\n", Median(cjkRatios));
    std::printf("ratio tool / minimal with Latin label:   median %.2f\n", Median(latinRatios));
    return 0;
}
