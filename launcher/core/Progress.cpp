/*
 * Turns byte counts, a measured speed and the position in the update list into the Chinese status
 * lines and per-mille bars the player sees. SpeedMeter is fed (bytes done, time) samples of the
 * current file. Its bytesPerSecond goes, with an UpdateProgress, into RenderProgress, which builds
 * the file line from FormatSize, FormatSpeed and FormatTimeLeft.
 */
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The front sample is dropped once the second one is at least this old, so the speed covers a
// little over five seconds.
constexpr std::chrono::seconds kSpeedWindow{5};

std::string Fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string TwoDigits(long long n)
{
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", n);
    return text;
}

} // namespace

std::string FormatSize(std::uint64_t bytes)
{
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const units[] = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Past 1023.95 the rounded figure would read 1024.0: the next unit then.
    while (value >= 1023.95 && unit < 2) {
        value /= 1024;
        ++unit;
    }
    // Example: 1,536,000 bytes is 1500.0 KB, at least 1023.95, so it becomes 1.46 MB and reads
    // "1.5 MB"; GB gets two decimals, and larger sizes stay in GB.
    return Fixed(value, unit == 2 ? 2 : 1) + " " + units[unit];
}

std::string FormatSpeed(double bytesPerSecond)
{
    // The negated comparison also turns NaN away.
    if (!(bytesPerSecond > 0) || !std::isfinite(bytesPerSecond)) return "";
    return FormatSize(static_cast<std::uint64_t>(std::llround(bytesPerSecond))) + "/s";
}

std::optional<double> TimeLeft(std::uint64_t remaining, double bytesPerSecond)
{
    if (!(bytesPerSecond > 0) || !std::isfinite(bytesPerSecond)) return std::nullopt;
    return static_cast<double>(remaining) / bytesPerSecond;
}

std::string FormatTimeLeft(std::optional<double> seconds)
{
    if (!seconds || !(*seconds >= 0) || !std::isfinite(*seconds)) return "";
    if (*seconds > 99 * 3600.0) return "剩余超过 99 小时";
    // Rounded up, so 0.2 seconds reads as 1 second and the text never shows 0 while bytes remain.
    const long long s = static_cast<long long>(std::ceil(*seconds));
    if (s < 60) return "剩余 " + std::to_string(s) + " 秒";
    if (s < 3600) return "剩余 " + std::to_string(s / 60) + " 分 " + TwoDigits(s % 60) + " 秒";
    return "剩余 " + std::to_string(s / 3600) + " 小时 " + TwoDigits(s % 3600 / 60) + " 分";
}

void SpeedMeter::restart()
{
    samples_.clear();
}

void SpeedMeter::add(std::uint64_t done, Clock::time_point now)
{
    // A count that goes backwards means the download started over; older samples would give a
    // negative speed.
    if (!samples_.empty() && done < samples_.back().second) samples_.clear();
    samples_.emplace_back(now, done);
    while (samples_.size() > 2 && now - samples_[1].first >= kSpeedWindow) samples_.pop_front();
}

double SpeedMeter::bytesPerSecond() const
{
    if (samples_.size() < 2) return 0;
    const double seconds = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
    // A span under 0.2 seconds is too short to measure; 0 means no speed, which FormatSpeed shows
    // as "".
    if (seconds < 0.2) return 0;
    return static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
}

ProgressTexts RenderProgress(const UpdateProgress& p, double bytesPerSecond, bool waiting)
{
    ProgressTexts t;
    const std::string position = " (" + std::to_string(p.index) + "/" + std::to_string(p.count) + ")";
    // A total of zero counts as complete, and done is capped at total; 3 MB of 12 MB gives 250.
    if (p.total) t.filePermille = *p.total == 0 ? 1000 : static_cast<int>(std::min(p.done, *p.total) * 1000 / *p.total);
    if (waiting) {
        t.file = "正在连接… " + p.file + position;
    } else {
        t.file = "正在下载 " + p.file + position + "  ";
        t.file += p.total ? FormatSize(p.done) + " / " + FormatSize(*p.total) : "已下载 " + FormatSize(p.done);
        if (const std::string speed = FormatSpeed(bytesPerSecond); !speed.empty()) t.file += "  " + speed;
        if (p.total) {
            const std::string left = FormatTimeLeft(TimeLeft(*p.total - std::min(p.done, *p.total), bytesPerSecond));
            if (!left.empty()) t.file += "  " + left;
        }
    }
    const int count = std::max(p.count, 1);
    const int before = std::clamp(p.index - 1, 0, count);
    // Example: file 3 of 12 at 250 per mille gives (2 × 1000 + 250) / 12 = 187; an unknown length
    // (-1) adds 0.
    t.overallPermille = static_cast<int>((before * 1000LL + std::max(t.filePermille, 0)) / count);
    t.overallPermille = std::min(t.overallPermille, 1000);
    // The count shown is the files finished before the current one, so file 3 of 12 reads "2/12".
    t.overall = "总进度: 已完成 " + std::to_string(before) + "/" + std::to_string(p.count) + " 个文件 ("
        + std::to_string(t.overallPermille / 10) + "%)";
    return t;
}
