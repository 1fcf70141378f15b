/*
 * FetchGuard sits between a platform fetcher and a FetchSink: it enforces a byte limit, an overall
 * deadline, a stall window and cancellation, and records why a fetch stopped. The fetcher calls
 * announceLength when a length is known, respond with the response head, deliver for each chunk,
 * tick while waiting and finish at the end; each returns false once the guard has stopped. The
 * sink's begin runs before its first write, even if no head was passed. StoppedResult and
 * WithGuardsKind turn the guard's reason and kind into a FetchResult.
 */
#include "Fetch.h"

#include "Limits.h"

#include <string>

namespace {

std::string MiBText(std::uint64_t bytes)
{
    // An exact multiple of kMiB reads as a count of MiB; any other size is shown in plain bytes.
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string SecondsText(std::chrono::milliseconds ms)
{
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
    // For example, 1500 ms gives to_string(1.5) = "1.500000", cut to "1.5000 s".
    return std::to_string(ms.count() / 1000.0).substr(0, 6) + " s";
}

} // namespace

FetchGuard::FetchGuard(const FetchLimits& limits, FetchSink& sink, const std::atomic<bool>* cancel,
    FetchProgress progress, FetchClock::time_point start)
    : limits_(limits), sink_(sink), cancel_(cancel), progress_(std::move(progress)), start_(start), windowStart_(start)
{
}

bool FetchGuard::announceLength(std::uint64_t total)
{
    if (stopped()) return false;
    total_ = total;
    // A maxBytes of 0 means no size limit.
    if (limits_.maxBytes != 0 && total > limits_.maxBytes) {
        return fail("the response announces " + std::to_string(total) + " bytes, more than the limit of "
            + MiBText(limits_.maxBytes), FetchFailure::TooLarge);
    }
    return true;
}

bool FetchGuard::respond(const FetchResponseHead& head)
{
    if (stopped()) return false;
    // Only the first call reaches the sink; later calls return true without calling begin again.
    if (begun_) return true;
    begun_ = true;
    std::string error;
    if (!sink_.begin(head, error)) {
        // The sink's refusal sets only reason_; failure_ is left as it was.
        reason_ = error.empty() ? std::string("the response was refused") : error;
        return false;
    }
    return true;
}

bool FetchGuard::begun()
{
    // A fetcher that never reports a head still gets the sink begun, with an empty head, before
    // the first write or the finish.
    return begun_ || respond(FetchResponseHead{});
}

bool FetchGuard::check(FetchClock::time_point now)
{
    if (stopped()) return false;
    if (cancel_ && cancel_->load()) return fail("cancelled", FetchFailure::Cancelled);
    if (limits_.deadline && now - start_ > *limits_.deadline)
        return fail("no complete answer within " + SecondsText(*limits_.deadline), FetchFailure::Deadline);
    // The window restarts only when stallBytes have arrived within it, so this fails when fewer
    // bytes came since the last restart.
    if (now - windowStart_ > limits_.stallTimeout)
        return fail("stalled: less than " + std::to_string(limits_.stallBytes) + " bytes within "
                + SecondsText(limits_.stallTimeout), FetchFailure::Stalled);
    return true;
}

bool FetchGuard::deliver(const char* data, std::size_t size, FetchClock::time_point now)
{
    if (!check(now) || !begun()) return false;
    if (size == 0) return true;
    // The first test catches received_ + size wrapping around.
    if (limits_.maxBytes != 0 && (received_ + size < received_ || received_ + size > limits_.maxBytes))
        return fail("the response is larger than the limit of " + MiBText(limits_.maxBytes), FetchFailure::TooLarge);
    // Earlier deliveries never pass total_, so total_ - received_ cannot go below zero.
    if (total_ && size > *total_ - received_)
        return fail("the response is longer than its announced " + std::to_string(*total_) + " bytes", FetchFailure::Other);
    std::string error;
    if (!sink_.write(data, size, error))
        return fail(error.empty() ? std::string("the download could not be stored") : error, FetchFailure::Store);
    received_ += size;
    windowBytes_ += size;
    // Enough bytes within the window: a new window starts now.
    if (windowBytes_ >= limits_.stallBytes) {
        windowBytes_ = 0;
        windowStart_ = now;
    }
    if (progress_) progress_(received_, total_);
    return true;
}

bool FetchGuard::tick(FetchClock::time_point now)
{
    return check(now);
}

bool FetchGuard::finish(FetchClock::time_point now)
{
    if (!check(now) || !begun()) return false;
    // An empty body counts only when announced as empty: a response cut in its headers, or one
    // whose framing the platform could not follow, otherwise looks like an empty file.
    if (!total_ && received_ == 0)
        return fail("the response brought no body and did not announce an empty one", FetchFailure::CutShort);
    if (total_ && received_ != *total_)
        return fail("the response ended after " + std::to_string(received_) + " of its announced " + std::to_string(*total_)
                + " bytes", FetchFailure::CutShort);
    return true;
}

void FetchGuard::stop(const std::string& reason, FetchFailure kind)
{
    // An earlier reason is kept; an empty one becomes "stopped".
    if (reason_.empty()) fail(reason.empty() ? std::string("stopped") : reason, kind);
}

bool FetchGuard::fail(std::string reason, FetchFailure kind)
{
    reason_ = std::move(reason);
    // A stopped guard always carries a kind other than None.
    failure_ = kind == FetchFailure::None ? FetchFailure::Other : kind;
    return false;
}

FetchResult StoppedResult(const FetchGuard& guard)
{
    FetchResult result;
    result.error = guard.stopped() ? guard.reason() : std::string("the fetch failed");
    result.failure = guard.stopped() ? guard.failure() : FetchFailure::Other;
    return result;
}

bool StringSink::write(const char* data, std::size_t size, std::string&)
{
    this->data.append(data, size);
    return true;
}

FetchResult WithGuardsKind(FetchResult result, const FetchGuard& guard)
{
    // A failure kind the fetcher set is kept; only None is filled in from the guard.
    if (!result.ok && result.failure == FetchFailure::None) result.failure = guard.stopped() ? guard.failure() : FetchFailure::Other;
    return result;
}
