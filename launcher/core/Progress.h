// The update's progress as the player reads it: sizes with units, speed, time left, the file's
// name and number. The update list carries no sizes, so the whole update is measured by files:
// the files done plus the share of the current one.
#pragma once

#include "Ui.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

// "0 B", "512 B", "1.5 KB", "12.3 MB", "1.20 GB" (1 KB = 1024 B).
std::string FormatSize(std::uint64_t bytes);
// "1.5 MB/s"; "" for no speed yet.
std::string FormatSpeed(double bytesPerSecond);
// "剩余 5 秒", "剩余 2 分 05 秒", "剩余 1 小时 02 分"; "" when unknown.
std::string FormatTimeLeft(std::optional<double> seconds);
// Seconds left for remaining bytes at a speed; none without a speed.
std::optional<double> TimeLeft(std::uint64_t remaining, double bytesPerSecond);

// The speed over the last few seconds of one download.
class SpeedMeter {
public:
    using Clock = std::chrono::steady_clock;
    // A new file starts: the speed starts anew.
    void restart();
    void add(std::uint64_t done, Clock::time_point now = Clock::now());
    // Bytes per second over the window; 0 until there is a measure.
    double bytesPerSecond() const;

private:
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

struct ProgressTexts {
    std::string file;        // "正在下载 Data/a.dat (3/12)  1.5 MB / 12.0 MB  800 KB/s  剩余 13 秒"
    std::string overall;     // "总进度: 第 3/12 个文件, 20%"
    int filePermille = -1;   // -1: no length announced
    int overallPermille = 0;
};

// waiting: no byte of the file arrived yet ("正在连接…").
ProgressTexts RenderProgress(const UpdateProgress& p, double bytesPerSecond, bool waiting);
