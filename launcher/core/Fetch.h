// The fetch seam. A platform fetcher (libcurl on Linux, WinHTTP on Windows) only moves bytes: it
// hands every piece of the response body to FetchGuard::deliver, calls FetchGuard::tick at least
// every kFetchTickInterval while it waits (for the connection and the headers too), and asks
// FetchGuard::finish at the end. The guard holds every rule about what a fetch may cost (stall,
// deadline, size, cancel) and whether the body arrived whole, and passes the bytes on to the sink.
// A guard is used by one thread at a time; a fetcher that ticks from another thread serialises.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

using FetchClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFetchTickInterval{200};
// The response headers (status line and every header line) of one response may be at most this
// large; a fetcher that cannot count them asks its platform for this limit.
constexpr std::uint64_t kMaxResponseHeaderBytes = 64 * 1024;

struct FetchLimits {
    std::chrono::milliseconds stallTimeout{30000};  // fewer than stallBytes within this: stalled
    std::uint64_t stallBytes = 1024;
    std::optional<std::chrono::milliseconds> deadline;  // the whole fetch, when set
    std::uint64_t maxBytes = 0;                          // 0: no limit
    // Nothing after the fetch checks the body whole (a list without a signature, a notice), so
    // its end must be one the fetcher sees: a fetcher whose platform may take a chunked body cut
    // short as whole asks for a body without chunks and refuses one sent in chunks.
    bool requireKnownEnd = false;
};

// Asks for the rest of a body from byte `from` on (Range: bytes=from-), only while it is still
// the version ifRange names (If-Range: an ETag or a Last-Modified date, sent as given). from 0:
// the whole body, no Range header.
struct FetchRange {
    std::uint64_t from = 0;
    std::string ifRange;
};

// The final response's status and the headers a resumed download looks at, as the server sent
// them: untrusted. A fetcher that does not tell leaves status 0.
struct FetchResponseHead {
    int status = 0;
    std::optional<std::uint64_t> contentLength;
    std::optional<std::string> contentRange;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
};

// Why a fetch failed, for the player's message; the error text stays the technical account.
enum class FetchFailure {
    None,
    Other,
    Address,     // not an address the fetcher takes
    Resolve,     // the host name is not known
    Connect,     // no connection (refused, unreachable, closed before an answer)
    TimedOut,    // the platform gave up waiting
    Stalled,     // fewer than stallBytes within the stall timeout
    Deadline,    // no whole answer within the deadline
    HttpStatus,  // a status other than 2xx
    TooLarge,    // over the size limit
    CutShort,    // ended before its announced length or without a body
    Tls,         // the secure connection failed (certificate)
    Redirect,    // a redirect that is not followed
    Cancelled,
    Store        // the sink could not keep the bytes (disk full, no permission)
};

// Where the body goes. Returns false with a reason to stop the fetch (disk full, limit reached).
class FetchSink {
public:
    virtual ~FetchSink() = default;
    virtual bool write(const char* data, std::size_t size, std::string& error) = 0;
    // The final response's head, once, before its first body byte (or its end). False with a
    // reason stops the fetch.
    virtual bool begin(const FetchResponseHead&, std::string&) { return true; }
};

// Bytes received so far and the announced total, when the response announced one.
using FetchProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

class FetchGuard {
public:
    FetchGuard(const FetchLimits& limits, FetchSink& sink, const std::atomic<bool>* cancel = nullptr,
        FetchProgress progress = {}, FetchClock::time_point start = FetchClock::now());

    // The length the response announces (Content-Length), when it announces one. A length over
    // the limit stops the fetch before any byte of the body is taken; more body than announced
    // stops it too.
    bool announceLength(std::uint64_t total);
    // The final response's head, before its body: passed to the sink's begin. A fetcher that
    // never calls it gets a head with status 0 passed on before the first byte or the end.
    bool respond(const FetchResponseHead& head);
    // A piece of the body. False: stop the fetch; reason() says why.
    bool deliver(const char* data, std::size_t size, FetchClock::time_point now = FetchClock::now());
    // Called while waiting for bytes. False: stop the fetch (stalled, deadline, cancelled).
    bool tick(FetchClock::time_point now = FetchClock::now());
    // The response has ended as far as the fetcher can tell. False when the guard stopped the
    // fetch, the body is shorter than announced, or it is empty without having been announced
    // as empty (Content-Length: 0): only a whole response is used.
    bool finish(FetchClock::time_point now = FetchClock::now());
    // Stops the fetch for a reason the fetcher found (a cut or malformed response); the first
    // reason stays, and so does its kind.
    void stop(const std::string& reason, FetchFailure kind = FetchFailure::Other);

    bool stopped() const { return !reason_.empty(); }
    const std::string& reason() const { return reason_; }
    FetchFailure failure() const { return failure_; }
    std::uint64_t received() const { return received_; }
    const FetchLimits& limits() const { return limits_; }

private:
    bool check(FetchClock::time_point now);
    bool begun();
    bool fail(std::string reason, FetchFailure kind);

    FetchLimits limits_;
    FetchSink& sink_;
    const std::atomic<bool>* cancel_;
    FetchProgress progress_;
    FetchClock::time_point start_, windowStart_;
    std::uint64_t received_ = 0, windowBytes_ = 0;
    std::optional<std::uint64_t> total_;
    std::string reason_;
    bool begun_ = false;
    FetchFailure failure_ = FetchFailure::None;
};

struct FetchResult {
    bool ok = false;
    std::string error;  // UTF-8, without the address: "HTTP status 404", "connection refused"
    FetchFailure failure = FetchFailure::None;  // set with error
    int httpStatus = 0;                          // the status of a refused response (HttpStatus)
};

// The result of a fetch the guard stopped: its reason and its kind.
FetchResult StoppedResult(const FetchGuard& guard);
// A failed result without a kind takes the guard's, when the guard stopped the fetch.
FetchResult WithGuardsKind(FetchResult result, const FetchGuard& guard);

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // Fetches address (an http or https address the core has checked) with GET. Follows redirects
    // only to http or https (never from https to http). Every body byte goes through
    // guard.deliver; guard.tick runs at least every kFetchTickInterval until the fetch ends, from
    // the request on; response headers count against kMaxResponseHeaderBytes. The result is ok
    // only when the response arrived whole (its announced length, its chunked end) and
    // guard.finish agreed. When the guard stops the fetch, the transfer ends at once (the
    // connection is dropped) and the result's error is guard.reason(). A status other than 2xx
    // is an error. Called from one thread at a time; may block that thread until done.
    virtual FetchResult fetch(const std::string& address, FetchGuard& guard) = 0;
    // The same with a range asked for (range.from > 0: the Range and If-Range headers on every
    // request, redirects included), the final response's head passed to guard.respond before its
    // body. A fetcher that cannot ask for ranges fetches the whole body.
    virtual FetchResult fetchRange(const std::string& address, const FetchRange& range, FetchGuard& guard)
    {
        (void)range;
        return fetch(address, guard);
    }
};

// A sink that keeps the body in memory (a list), limited by the guard's maxBytes.
class StringSink : public FetchSink {
public:
    bool write(const char* data, std::size_t size, std::string& error) override;
    std::string data;
};
