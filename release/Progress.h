// How the long steps of the release path report progress and learn that the operator cancelled.
// The steps call the observer on the thread that called them, so a window may update itself there.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

enum class ReleaseStep { Digesting, Packing, Copying };

struct ProgressFigures {
    ReleaseStep step = ReleaseStep::Digesting;
    std::uint64_t filesDone = 0, filesTotal = 0;
    std::uint64_t bytesDone = 0, bytesTotal = 0;
    double mibPerSecond = 0;
    double secondsLeft = -1;   // unknown until some bytes are done
};

class ReleaseObserver {
public:
    virtual ~ReleaseObserver() = default;
    virtual void progress(const ProgressFigures&) {}
    // Asked between pieces of work; true stops the step, which then reports Cancelled.
    virtual bool cancelled() { return false; }
};

// Turns counts into the figures an observer shows: speed and time left from the start of the step.
class ProgressClock {
public:
    explicit ProgressClock(ReleaseStep step) : step_(step), start_(std::chrono::steady_clock::now()) {}
    ProgressFigures figures(std::uint64_t filesDone, std::uint64_t filesTotal, std::uint64_t bytesDone,
        std::uint64_t bytesTotal) const
    {
        ProgressFigures f{step_, filesDone, filesTotal, bytesDone, bytesTotal, 0, -1};
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (seconds > 0 && bytesDone > 0) {
            f.mibPerSecond = bytesDone / seconds / (1024.0 * 1024.0);
            f.secondsLeft = (bytesTotal > bytesDone ? bytesTotal - bytesDone : 0) / (bytesDone / seconds);
        }
        return f;
    }

private:
    ReleaseStep step_;
    std::chrono::steady_clock::time_point start_;
};
