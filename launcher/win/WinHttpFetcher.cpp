#include "WinHttpFetcher.h"

#include "WinText.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxRedirects = 10;
constexpr DWORD kReadBufferBytes = 1024 * 1024;
// Longest Location header and status line looked at; a longer one is refused.
constexpr DWORD kMaxHeaderChars = 8192;

std::string FetchErrorText(DWORD code)
{
    switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT: return "connection refused";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "host not found";
    case ERROR_WINHTTP_TIMEOUT: return "timed out";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection closed";
    case ERROR_WINHTTP_SECURE_FAILURE: return "secure connection failed (certificate not trusted or invalid)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid response from the server";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "response headers larger than 64 KiB";
    case ERROR_WINHTTP_INCORRECT_HANDLE_STATE:
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "cancelled";
    default: return SystemErrorText(code) + " (WinHTTP " + std::to_string(code) + ")";
    }
}

FetchFailure FetchFailureOf(DWORD code)
{
    switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR: return FetchFailure::Connect;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return FetchFailure::Resolve;
    case ERROR_WINHTTP_TIMEOUT: return FetchFailure::TimedOut;
    case ERROR_WINHTTP_SECURE_FAILURE: return FetchFailure::Tls;
    case ERROR_WINHTTP_INCORRECT_HANDLE_STATE:
    case ERROR_WINHTTP_OPERATION_CANCELLED: return FetchFailure::Cancelled;
    default: return FetchFailure::Other;
    }
}

struct Address {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;   // path and query, escaped, never empty
};

bool IsAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

std::wstring LowerAscii(std::wstring s)
{
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

// The path and query as sent: bytes outside printable ASCII, spaces and quotes escaped as UTF-8
// percent sequences; a fragment is dropped.
std::wstring EscapedObject(const std::wstring& object)
{
    const std::string utf8 = Utf8Text(object.substr(0, object.find(L'#')));
    static const char hex[] = "0123456789ABCDEF";
    std::wstring out;
    for (const unsigned char c : utf8) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{'
            || c == '|' || c == '}') {
            out += L'%';
            out += static_cast<wchar_t>(hex[c >> 4]);
            out += static_cast<wchar_t>(hex[c & 15]);
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    if (out.empty() || out[0] != L'/') out.insert(out.begin(), L'/');
    return out;
}

std::optional<Address> ParseAddress(const std::wstring& text, std::string& error)
{
    const std::size_t colon = text.find(L"://");
    const std::wstring scheme = colon == std::wstring::npos ? std::wstring() : LowerAscii(text.substr(0, colon));
    if (scheme != L"http" && scheme != L"https") {
        error = "not an http or https address";
        return std::nullopt;
    }
    Address a;
    a.secure = scheme == L"https";
    const std::size_t authorityStart = colon + 3;
    std::size_t authorityEnd = text.find_first_of(L"/?#", authorityStart);
    if (authorityEnd == std::wstring::npos) authorityEnd = text.size();
    std::wstring authority = text.substr(authorityStart, authorityEnd - authorityStart);
    if (authority.find(L'@') != std::wstring::npos) {
        error = "addresses with a user name are not fetched";
        return std::nullopt;
    }
    std::wstring portText;
    if (!authority.empty() && authority[0] == L'[') {
        const std::size_t close = authority.find(L']');
        if (close == std::wstring::npos) {
            error = "not a valid address";
            return std::nullopt;
        }
        a.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != L':') {
                error = "not a valid address";
                return std::nullopt;
            }
            portText = authority.substr(close + 2);
        }
    } else {
        const std::size_t portColon = authority.rfind(L':');
        a.host = authority.substr(0, portColon);
        if (portColon != std::wstring::npos) portText = authority.substr(portColon + 1);
    }
    a.port = a.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (!portText.empty()) {
        unsigned long port = 0;
        for (const wchar_t c : portText) {
            if (c < L'0' || c > L'9' || port > 65535) {
                error = "not a valid port";
                return std::nullopt;
            }
            port = port * 10 + static_cast<unsigned long>(c - L'0');
        }
        if (port == 0 || port > 65535) {
            error = "not a valid port";
            return std::nullopt;
        }
        a.port = static_cast<INTERNET_PORT>(port);
    }
    if (a.host.empty()) {
        error = "the address names no host";
        return std::nullopt;
    }
    for (const wchar_t c : a.host) {
        if (c <= L' ' || c == 0x7F || c == L'/' || c == L'\\' || c == L'%') {
            error = "not a valid host name";
            return std::nullopt;
        }
    }
    a.object = EscapedObject(text.substr(authorityEnd));
    return a;
}

std::wstring Origin(const Address& a)
{
    std::wstring s = a.secure ? L"https://" : L"http://";
    s += a.host.find(L':') != std::wstring::npos ? L"[" + a.host + L"]" : a.host;
    s += L":" + std::to_wstring(a.port);
    return s;
}

// A Location header resolved against the address it came from.
std::wstring ResolveLocation(const Address& from, const std::wstring& location)
{
    std::size_t i = 0;
    while (i < location.size() && (IsAsciiLetter(location[i]) || (i > 0 && ((location[i] >= L'0' && location[i] <= L'9') || location[i] == L'+' || location[i] == L'-' || location[i] == L'.'))))
        ++i;
    if (i > 0 && i < location.size() && location[i] == L':') return location;   // has a scheme
    if (location.rfind(L"//", 0) == 0) return (from.secure ? L"https:" : L"http:") + location;
    if (!location.empty() && location[0] == L'/') return Origin(from) + location;
    std::wstring base = from.object.substr(0, from.object.find(L'?'));
    base = base.substr(0, base.rfind(L'/') + 1);
    if (!location.empty() && location[0] == L'?') base = from.object.substr(0, from.object.find(L'?'));
    return Origin(from) + base + location;
}

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD which)
{
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0 || size / sizeof(wchar_t) > kMaxHeaderChars) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

// Milliseconds for WinHTTP's own timeouts: a wait without a byte longer than the stall timeout
// (or past the deadline) has lost already. They bound a blocked call even where closing its
// handle would not end it.
int PlatformTimeoutMs(const FetchLimits& limits)
{
    auto ms = limits.stallTimeout;
    if (limits.deadline && *limits.deadline < ms) ms = *limits.deadline;
    return static_cast<int>(std::clamp<long long>(ms.count() + 1000, 1000, 24LL * 3600 * 1000));
}

// The Range and If-Range headers asking for the rest of a body from range.from on.
std::wstring RangeHeaders(const FetchRange& range)
{
    std::wstring headers = L"Range: bytes=" + std::to_wstring(range.from) + L"-";
    if (!range.ifRange.empty()) headers += L"\r\nIf-Range: " + WideText(range.ifRange);
    return headers;
}

std::optional<std::string> Utf8Header(HINTERNET request, DWORD which)
{
    const std::optional<std::wstring> value = QueryHeader(request, which);
    return value ? std::optional<std::string>(Utf8Text(*value)) : std::nullopt;
}

std::optional<std::uint64_t> ContentLength(HINTERNET request)
{
    const std::optional<std::wstring> length = QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length || length->empty()) return std::nullopt;
    std::uint64_t total = 0;
    for (const wchar_t c : *length) {
        if (c < L'0' || c > L'9' || total > (UINT64_MAX - 9) / 10) return std::nullopt;
        total = total * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return total;
}

// The locks and waits between the fetching thread and the transfer thread: the system's slim
// locks and condition variables. They wait in user space (under Wine on futexes); a mutex and
// condition variable of the compiler's thread library take several kernel objects per hand-over,
// each a request to the wine server, and a fetch hands over at least twice.
class Lock {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class Condition {
public:
    // Waits until done() holds, at most for (nullopt: without limit). The lock is held on entry
    // and on return; true when done() holds.
    template <class Done> bool wait(std::unique_lock<Lock>& held, std::optional<std::chrono::milliseconds> atMost, Done done)
    {
        const auto until = FetchClock::now() + atMost.value_or(std::chrono::milliseconds(0));
        while (!done()) {
            DWORD ms = INFINITE;
            if (atMost) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - FetchClock::now());
                if (left.count() <= 0) return false;
                ms = static_cast<DWORD>(left.count());
            }
            SleepConditionVariableSRW(&condition_, held.mutex()->native(), ms, 0);
        }
        return true;
    }
    void wakeAll() { WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

// Arrived bytes are handed to the fetching thread once this many are waiting (fewer are taken at
// its next tick): a hand-over per read of Wine's 8 KiB would cost more than it saves.
constexpr std::size_t kHandOverBytes = 64 * 1024;

// What one fetch shares between the fetching thread and the transfer thread. The transfer
// thread reaches the guard only through here, under the lock and never while the fetching
// thread delivers; once the fetch has returned (guard null) an abandoned transfer touches
// nothing of it.
//
// The body goes through two buffers: the transfer thread reads into buffers[filling] after
// heldTo; bytes [heldFrom, heldTo) have arrived and are not delivered yet. The fetching thread
// takes them and delivers them (digest, write) outside the lock while the next read goes on, so
// reading and storing overlap. The transfer thread delivers the last bytes itself, before the
// guard's finish, so a small file is not handed over at all.
struct Shared {
    Shared(FetchGuard& g, const FetchRange& r, char* first, char* second, std::size_t bytes)
        : guard(&g), range(r), buffers{first, second}, capacity(bytes)
    {
    }
    Lock mutex;
    Condition changed;
    FetchGuard* guard;
    const FetchRange range;        // set before the transfer thread sees it, never changed
    HINTERNET request = nullptr;   // open while the transfer may block on it; closed by whoever takes it
    bool done = false;
    bool stopped = false;          // the fetching thread found the guard stopped
    FetchResult result;

    char* const buffers[2];
    const std::size_t capacity;
    int filling = 0;
    std::size_t heldFrom = 0, heldTo = 0;
    bool delivering = false;       // the fetching thread delivers from buffers[deliveringFrom]
    int deliveringFrom = 0;

    std::size_t held() const { return heldTo - heldFrom; }
    bool ended() const { return !guard || stopped; }

    // Waits (the lock held) until no delivery is under way or the fetch has returned.
    void awaitNoDelivery(std::unique_lock<Lock>& lock)
    {
        changed.wait(lock, std::nullopt, [this] { return !delivering || !guard; });
    }
    // Runs f on the guard once no delivery is under way; false when the fetch has ended.
    template <class F> bool onGuard(F&& f)
    {
        std::unique_lock<Lock> lock(mutex);
        awaitNoDelivery(lock);
        return guard && f(*guard);
    }
    // The bytes held, marked as taken (the lock held).
    std::pair<const char*, std::size_t> claimHeld()
    {
        const std::pair<const char*, std::size_t> bytes{buffers[filling] + heldFrom, held()};
        heldFrom = heldTo;
        return bytes;
    }
    // Delivers what is held, on the calling thread; the lock is held and no delivery is under way.
    bool deliverHeld(FetchGuard& g)
    {
        if (held() == 0) return true;
        const auto [data, size] = claimHeld();
        return g.deliver(data, size);
    }
    // The free space for the next read, once the fetching thread has taken a full buffer. Null
    // when the fetch has ended.
    char* room(std::size_t& size)
    {
        std::unique_lock<Lock> lock(mutex);
        if (heldTo == capacity) {
            changed.wakeAll();
            changed.wait(lock, std::nullopt, [this] { return held() == 0 || ended(); });
        }
        if (ended()) return nullptr;
        if (held() == 0) {
            // The other buffer is free while this one is being delivered from.
            if (delivering && deliveringFrom == filling) filling ^= 1;
            heldFrom = heldTo = 0;
        }
        size = capacity - heldTo;
        return buffers[filling] + heldTo;
    }
    // Counts got bytes read into room(); over the size limit they are delivered at once, so the
    // guard stops the fetch with no more read. False when the fetch has ended.
    bool arrived(std::size_t got, bool overLimit)
    {
        std::unique_lock<Lock> lock(mutex);
        heldTo += got;
        if (ended()) return false;
        if (overLimit) {
            awaitNoDelivery(lock);
            return guard && deliverHeld(*guard);
        }
        if (held() >= kHandOverBytes && !delivering) changed.wakeAll();
        return true;
    }
    // Takes what is held and delivers it outside the lock (held on entry and on return).
    bool take(std::unique_lock<Lock>& lock, FetchGuard& g)
    {
        const auto [data, size] = claimHeld();
        delivering = true;
        deliveringFrom = filling;
        lock.unlock();
        const bool ok = g.deliver(data, size);
        lock.lock();
        delivering = false;
        changed.wakeAll();
        return ok;
    }
    void fail(const std::string& why, FetchFailure kind, int status)
    {
        std::unique_lock<Lock> lock(mutex);
        awaitNoDelivery(lock);
        if (!guard) return;
        guard->stop(why, kind);
        result.error = guard->reason();
        result.failure = guard->failure();
        if (kind == FetchFailure::HttpStatus && result.failure == kind) result.httpStatus = status;
    }
};

// The thread that makes the blocking WinHTTP calls, one fetch at a time, with its own session and
// the connection of the last origin (WinHTTP keeps connections alive below it).
class Transfers : public std::enable_shared_from_this<Transfers> {
public:
    static std::shared_ptr<Transfers> Start()
    {
        auto t = std::shared_ptr<Transfers>(new Transfers);
        std::thread([t] { t->run(); }).detach();
        return t;
    }
    ~Transfers()
    {
        if (connection_) WinHttpCloseHandle(connection_);
        if (session_) WinHttpCloseHandle(session_);
    }
    // A fetch for this thread, with its buffers.
    std::shared_ptr<Shared> job(FetchGuard& guard, const FetchRange& range)
    {
        return std::make_shared<Shared>(guard, range, buffers_[0].data(), buffers_[1].data(), kReadBufferBytes);
    }
    // The thread is woken once the lock is free, so it does not wake only to wait for the lock.
    void post(std::string address, std::shared_ptr<Shared> shared)
    {
        {
            std::lock_guard<Lock> lock(mutex_);
            address_ = std::move(address);
            job_ = std::move(shared);
        }
        wake_.wakeAll();
    }
    // Ends the thread once its current call, if any, has returned.
    void quit()
    {
        std::lock_guard<Lock> lock(mutex_);
        quit_ = true;
        wake_.wakeAll();
    }

private:
    Transfers()
    {
        session_ = WinHttpOpen(L"game_launcher/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
            WINHTTP_NO_PROXY_BYPASS, 0);
        sessionError_ = session_ ? 0 : GetLastError();
    }

    void run()
    {
        for (;;) {
            std::shared_ptr<Shared> job;
            std::string address;
            {
                std::unique_lock<Lock> lock(mutex_);
                wake_.wait(lock, std::nullopt, [this] { return quit_ || job_; });
                if (quit_) return;
                job = std::move(job_);
                address = std::move(address_);
            }
            const bool ok = fetch(address, *job);
            {
                std::lock_guard<Lock> lock(job->mutex);
                job->result.ok = ok && job->guard;
                job->done = true;
            }
            job->changed.wakeAll();
        }
    }

    HINTERNET connect(const Address& a)
    {
        const std::wstring key = Origin(a);
        if (connection_ && key == connectionKey_) return connection_;
        if (connection_) WinHttpCloseHandle(connection_);
        connection_ = WinHttpConnect(session_, a.host.c_str(), a.port, 0);
        connectionKey_ = connection_ ? key : std::wstring();
        return connection_;
    }

    bool fetch(const std::string& address, Shared& shared);

    Lock mutex_;
    Condition wake_;
    std::shared_ptr<Shared> job_;
    std::string address_;
    bool quit_ = false;
    HINTERNET session_ = nullptr;
    DWORD sessionError_ = 0;
    HINTERNET connection_ = nullptr;
    std::wstring connectionKey_;
    std::vector<char> buffers_[2] = {std::vector<char>(kReadBufferBytes), std::vector<char>(kReadBufferBytes)};
};

// A blocked call that has not returned this long after its request was closed is left behind.
constexpr std::chrono::milliseconds kAbandonAfter{1000};

} // namespace

struct WinHttpFetcher::Impl {
    std::shared_ptr<Transfers> transfers = Transfers::Start();
};

WinHttpFetcher::WinHttpFetcher() : impl_(std::make_unique<Impl>()) {}

WinHttpFetcher::~WinHttpFetcher()
{
    impl_->transfers->quit();
}

// The fetching thread is the watchdog: it ticks the guard on its own timer while the transfer
// thread blocks in WinHTTP, closes the request once the guard stops the fetch, and returns by the
// guard's rules even when the platform does not end the blocked call (the transfer is then left
// to end on its own, and the next fetch gets a new transfer thread).
FetchResult WinHttpFetcher::fetch(const std::string& address, FetchGuard& guard)
{
    return fetchRange(address, FetchRange{}, guard);
}

FetchResult WinHttpFetcher::fetchRange(const std::string& address, const FetchRange& range, FetchGuard& guard)
{
    const std::shared_ptr<Transfers> transfers = impl_->transfers;
    auto shared = transfers->job(guard, range);
    transfers->post(address, shared);
    std::unique_lock<Lock> lock(shared->mutex);
    for (;;) {
        const bool woken = shared->changed.wait(lock, kFetchTickInterval / 2,
            [&] { return shared->done || shared->held() >= kHandOverBytes || shared->heldTo == shared->capacity; });
        if (shared->done) break;
        // Bytes that arrived are taken at every wake, so the guard never ticks without them.
        bool going = shared->held() == 0 || shared->take(lock, guard);
        if (going && !woken) going = guard.tick();
        if (going) continue;
        shared->stopped = true;
        shared->changed.wakeAll();
        const HINTERNET request = std::exchange(shared->request, nullptr);
        lock.unlock();
        if (request) WinHttpCloseHandle(request);
        lock.lock();
        if (!shared->changed.wait(lock, kAbandonAfter, [&] { return shared->done; })) {
            shared->guard = nullptr;
            shared->changed.wakeAll();
            transfers->quit();
            impl_->transfers = Transfers::Start();
            return StoppedResult(guard);
        }
        break;
    }
    shared->guard = nullptr;
    FetchResult result = shared->result;
    if (!result.ok && result.error.empty()) result = StoppedResult(guard);
    return result;
}

bool Transfers::fetch(const std::string& address, Shared& shared)
{
    const auto fail = [&](const std::string& why, FetchFailure kind = FetchFailure::Other, int status = 0) {
        shared.fail(why, kind, status);
        return false;
    };
    const auto failWith = [&](DWORD code) { return fail(FetchErrorText(code), FetchFailureOf(code)); };
    if (!session_) return fail("WinHTTP is not available: " + SystemErrorText(sessionError_));
    int timeoutMs = 0;
    std::uint64_t maxBytes = 0;
    if (!shared.onGuard([&](FetchGuard& g) {
            timeoutMs = PlatformTimeoutMs(g.limits());
            maxBytes = g.limits().maxBytes;
            return g.tick();
        }))
        return fail("");

    std::wstring current = WideText(address);
    for (int redirects = 0;; ++redirects) {
        std::string why;
        const std::optional<Address> a = ParseAddress(current, why);
        if (!a) return fail(why, FetchFailure::Address);
        const HINTERNET connected = connect(*a);
        if (!connected) return failWith(GetLastError());
        const HINTERNET request = WinHttpOpenRequest(connected, L"GET", a->object.c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_ESCAPE_DISABLE | (a->secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request) return failWith(GetLastError());
        // Whoever ends the request closes it: the watchdog when the guard stops the fetch, this
        // thread otherwise.
        struct Closer {
            Shared& shared;
            HINTERNET request;
            ~Closer()
            {
                std::unique_lock<Lock> lock(shared.mutex);
                if (shared.request != request) return;
                shared.request = nullptr;
                lock.unlock();
                WinHttpCloseHandle(request);
            }
        };
        {
            std::lock_guard<Lock> lock(shared.mutex);
            if (shared.guard && !shared.guard->stopped()) shared.request = request;
        }
        const Closer closer{shared, request};
        if (!shared.onGuard([&](FetchGuard& g) { return !g.stopped(); })) return fail("");
        // Redirects are followed by the fetcher itself, which looks at each one.
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
        DWORD headerLimit = static_cast<DWORD>(kMaxResponseHeaderBytes);
        WinHttpSetOption(request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerLimit, sizeof headerLimit);
        WinHttpSetTimeouts(request, timeoutMs, timeoutMs, timeoutMs, timeoutMs);
        DWORD responseTimeout = static_cast<DWORD>(timeoutMs);
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);
        if (shared.range.from > 0) {
            for (const unsigned char c : shared.range.ifRange)
                if (c < 0x20 || c > 0x7E) return fail("the validator to resume with is not printable");
            const std::wstring headers = RangeHeaders(shared.range);
            if (!WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
                return fail(FetchErrorText(GetLastError()));
        }

        if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
            || !WinHttpReceiveResponse(request, nullptr))
            return failWith(GetLastError());

        DWORD status = 0, size = sizeof status;
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return fail("invalid response from the server");

        if (status >= 300 && status < 400) {
            const std::optional<std::wstring> location = QueryHeader(request, WINHTTP_QUERY_LOCATION);
            if (location) {
                if (redirects >= kMaxRedirects) return fail("too many redirects", FetchFailure::Redirect);
                const std::wstring next = ResolveLocation(*a, *location);
                const std::size_t colon = next.find(L"://");
                const std::wstring scheme = colon == std::wstring::npos ? std::wstring() : LowerAscii(next.substr(0, colon));
                if ((scheme != L"http" && scheme != L"https") || (a->secure && scheme != L"https"))
                    return fail("redirect to " + Utf8Text(next) + " refused: only http and https, never from https to http",
                        FetchFailure::Redirect);
                current = next;
                continue;
            }
        }
        if (status < 200 || status >= 300)
            return fail("HTTP status " + std::to_string(status), FetchFailure::HttpStatus, static_cast<int>(status));

        FetchResponseHead head;
        head.status = static_cast<int>(status);
        head.contentLength = ContentLength(request);
        head.contentRange = Utf8Header(request, WINHTTP_QUERY_CONTENT_RANGE);
        head.etag = Utf8Header(request, WINHTTP_QUERY_ETAG);
        head.lastModified = Utf8Header(request, WINHTTP_QUERY_LAST_MODIFIED);
        if (!shared.onGuard([&](FetchGuard& g) { return g.respond(head); })) return fail("");
        if (const std::optional<std::uint64_t> total = head.contentLength)
            if (!shared.onGuard([&](FetchGuard& g) { return g.announceLength(*total); })) return fail("");

        // Reads what has arrived, up to the free space: a read asked for more than has arrived
        // may wait until the buffer is full, where the guard could not count what came meanwhile.
        std::uint64_t received = 0;
        for (;;) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available)) return failWith(GetLastError());
            if (available == 0) break;   // the end of the response
            std::size_t free = 0;
            char* into = shared.room(free);
            if (!into) return fail("");
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, free));
            if (!WinHttpReadData(request, into, want, &got)) return failWith(GetLastError());
            if (got == 0) break;
            received += got;
            if (!shared.arrived(got, maxBytes != 0 && received > maxBytes)) return fail("");
        }
        if (!shared.onGuard([&](FetchGuard& g) { return shared.deliverHeld(g) && g.finish(); })) return fail("");
        return true;
    }
}
