// Processes that keep the machine's cores busy for as long as the object lives: the other side of
// a stress test or a benchmark run on a loaded machine. Each is a forked child that only spins; it
// dies with its parent, and on its own after a while should a test be killed in between.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

class CpuLoad {
public:
    explicit CpuLoad(int processes, unsigned lifeSeconds = 1800)
    {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::alarm(lifeSeconds);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~CpuLoad()
    {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    int processes() const { return static_cast<int>(pids_.size()); }

private:
    std::vector<pid_t> pids_;
};
