#include "WinHttpFetcher.h"

#include "WinText.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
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
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return FetchFailure::TooLarge;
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

// A body is read into buffers of this size, at most kBuffers of them in use: the transfer thread
// reads what has arrived into the free part of its buffer and queues each piece; the fetching
// thread delivers the pieces (digest, write) and gives a buffer back once the transfer thread has
// filled it and all of it is delivered. So reading and storing overlap by up to two buffers.
constexpr DWORD kBufferBytes = 1024 * 1024;
constexpr int kBuffers = 3;
// The fetching thread is woken once this many body bytes wait for it (fewer are taken at its next
// tick): a wake for every piece (Wine reads 8 KiB at a time) would cost more than it saves.
constexpr std::size_t kHandOverBytes = 64 * 1024;

// What the transfer thread tells the fetching thread, in order.
struct Event {
    enum Kind { Head, Body, Filled, End, Failed };
    Kind kind = End;
    FetchResponseHead head;              // Head: the final response's
    int buffer = -1;                     // Body: where its bytes are; Filled: the buffer left behind
    std::size_t offset = 0, size = 0;
    std::string why;                     // Failed
    FetchFailure failure = FetchFailure::Other;
    int status = 0;
};

// What a fetch asks of the transfer thread: fixed before that thread sees it.
struct Job {
    std::string address;
    FetchRange range;
    int timeoutMs = 0;
    std::uint64_t maxBytes = 0;
    bool requireKnownEnd = false;
};

// One fetch between the fetching thread, the only one that touches the guard, and the transfer
// thread, which only queues events and takes free buffers. The transfer thread waits only for a
// free buffer, which the fetching thread gives back or the stop ends; the fetching thread never
// waits longer than half a tick.
struct Exchange {
    Exchange(Job j, const std::array<char*, kBuffers>& b) : job(std::move(j)), buffers(b)
    {
        for (int i = 0; i < kBuffers; ++i) free.push_back(i);
    }
    const Job job;
    const std::array<char*, kBuffers> buffers;

    Lock mutex;
    Condition changed;
    std::deque<Event> events;
    std::size_t unsignalled = 0;   // body bytes queued since the fetching thread was last woken
    bool signalled = false;        // there is something for the fetching thread
    std::vector<int> free;         // buffers the transfer thread may read into
    bool stopped = false;          // the fetching thread is done with the fetch: no more reads
    bool finished = false;         // the transfer thread is done with it: no more events or reads
    HINTERNET request = nullptr;   // open while the transfer may block on it; closed by whoever takes it

    // The waiting thread is woken once the lock is free, so that it does not wake only to wait for it.
    template <class F> void change(F&& f)
    {
        {
            std::lock_guard<Lock> lock(mutex);
            f();
        }
        changed.wakeAll();
    }

    // The transfer thread's side.
    void post(Event e)
    {
        bool wake = false;
        {
            std::lock_guard<Lock> lock(mutex);
            if (e.kind == Event::Body) unsignalled += e.size;
            wake = e.kind != Event::Body || unsignalled >= kHandOverBytes;
            if (wake) {
                signalled = true;
                unsignalled = 0;
            }
            events.push_back(std::move(e));
        }
        if (wake) changed.wakeAll();
    }
    // Its last word, if any, and its end with this fetch, at once.
    void finish(std::optional<Event> last)
    {
        change([&] {
            if (last) events.push_back(std::move(*last));
            finished = signalled = true;
        });
    }
    // A free buffer once there is one; -1 once the fetch is stopped.
    int takeFree()
    {
        std::unique_lock<Lock> lock(mutex);
        changed.wait(lock, std::nullopt, [this] { return stopped || !free.empty(); });
        if (stopped) return -1;
        const int b = free.back();
        free.pop_back();
        return b;
    }
    // Takes the request on for the watchdog to close; false when the fetch is stopped already.
    bool adopt(HINTERNET r)
    {
        std::lock_guard<Lock> lock(mutex);
        if (!stopped) request = r;
        return !stopped;
    }

    // The fetching thread's side: every event queued once the transfer thread signals or atMost
    // has passed, pieces of one buffer that follow each other made one.
    std::vector<Event> take(std::chrono::milliseconds atMost)
    {
        std::unique_lock<Lock> lock(mutex);
        changed.wait(lock, atMost, [this] { return signalled; });
        signalled = false;
        unsignalled = 0;
        std::vector<Event> taken;
        for (Event& e : events) {
            Event* last = taken.empty() ? nullptr : &taken.back();
            if (last && e.kind == Event::Body && last->kind == Event::Body && last->buffer == e.buffer
                && last->offset + last->size == e.offset)
                last->size += e.size;
            else
                taken.push_back(std::move(e));
        }
        events.clear();
        return taken;
    }
    bool hasFinished()
    {
        std::lock_guard<Lock> lock(mutex);
        return finished && events.empty();
    }
    void giveBack(int b)
    {
        change([&] { free.push_back(b); });
    }
    // Stops the transfer: no more reads, the request closed so that a blocked call returns. True
    // once the transfer thread is done with the fetch, within atMost.
    bool stop(std::chrono::milliseconds atMost)
    {
        HINTERNET open = nullptr;
        change([&] {
            stopped = true;
            open = std::exchange(request, nullptr);
        });
        if (open) WinHttpCloseHandle(open);
        std::unique_lock<Lock> lock(mutex);
        return changed.wait(lock, atMost, [this] { return finished; });
    }
};

// The thread that makes the blocking WinHTTP calls, one fetch at a time, with its own session and
// the connection of the last origin (WinHTTP keeps connections alive below it).
class Transfers {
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
    // Hands a fetch to the thread, with the thread's buffers.
    std::shared_ptr<Exchange> post(Job job)
    {
        std::array<char*, kBuffers> buffers;
        for (int i = 0; i < kBuffers; ++i) buffers[static_cast<std::size_t>(i)] = buffers_[static_cast<std::size_t>(i)].data();
        auto exchange = std::make_shared<Exchange>(std::move(job), buffers);
        {
            std::lock_guard<Lock> lock(mutex_);
            job_ = exchange;
        }
        wake_.wakeAll();
        return exchange;
    }
    // Ends the thread once its current call, if any, has returned.
    void quit()
    {
        {
            std::lock_guard<Lock> lock(mutex_);
            quit_ = true;
        }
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
            std::shared_ptr<Exchange> job;
            {
                std::unique_lock<Lock> lock(mutex_);
                wake_.wait(lock, std::nullopt, [this] { return quit_ || job_; });
                if (quit_) return;
                job = std::move(job_);
            }
            job->finish(fetch(*job));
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

    std::optional<Event> fetch(Exchange& x);

    Lock mutex_;
    Condition wake_;
    std::shared_ptr<Exchange> job_;
    bool quit_ = false;
    HINTERNET session_ = nullptr;
    DWORD sessionError_ = 0;
    HINTERNET connection_ = nullptr;
    std::wstring connectionKey_;
    std::array<std::vector<char>, kBuffers> buffers_ = [] {
        std::array<std::vector<char>, kBuffers> b;
        for (auto& buffer : b) buffer.resize(kBufferBytes);
        return b;
    }();
};

// A blocked call that has not returned this long after its request was closed is left behind.
constexpr std::chrono::milliseconds kAbandonAfter{1000};

// Whether the response has this header at all, however long its value.
bool HasHeader(HINTERNET request, DWORD which)
{
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    return GetLastError() != ERROR_WINHTTP_HEADER_NOT_FOUND;
}

// The size of the response's headers as received (status line and header lines), in characters;
// nullopt when WinHTTP gives none.
std::optional<std::uint64_t> RawHeadersSize(HINTERNET request)
{
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < sizeof(wchar_t)) return std::nullopt;
    return size / sizeof(wchar_t) - 1;   // without the terminating null
}

} // namespace

struct WinHttpFetcher::Impl {
    std::shared_ptr<Transfers> transfers = Transfers::Start();
};

WinHttpFetcher::WinHttpFetcher() : impl_(std::make_unique<Impl>()) {}

WinHttpFetcher::~WinHttpFetcher()
{
    impl_->transfers->quit();
}

FetchResult WinHttpFetcher::fetch(const std::string& address, FetchGuard& guard)
{
    return fetchRange(address, FetchRange{}, guard);
}

// The fetching thread takes the transfer thread's events in order and makes every call of the
// guard itself, outside the lock: the head, the body's pieces, the end. Between them it ticks the
// guard, at least twice a tick interval; once the guard stops the fetch it stops the transfer
// (closing the request ends a blocked call) and returns by the guard's rules, leaving behind a
// call the platform does not end (the next fetch gets a new transfer thread).
FetchResult WinHttpFetcher::fetchRange(const std::string& address, const FetchRange& range, FetchGuard& guard)
{
    if (!guard.tick()) return StoppedResult(guard);
    const FetchLimits& limits = guard.limits();
    const std::shared_ptr<Transfers> transfers = impl_->transfers;
    const std::shared_ptr<Exchange> x =
        transfers->post(Job{address, range, PlatformTimeoutMs(limits), limits.maxBytes, limits.requireKnownEnd});
    FetchResult result;
    bool going = true, whole = false;
    while (going && !whole) {
        const std::vector<Event> events = x->take(kFetchTickInterval / 2);
        if (events.empty()) {
            if (x->hasFinished()) break;   // without its end: the fetch was stopped
            going = guard.tick();
        }
        for (const Event& e : events) {
            if (e.kind == Event::Head) {
                going = guard.respond(e.head) && (!e.head.contentLength || guard.announceLength(*e.head.contentLength));
            } else if (e.kind == Event::Body) {
                going = guard.deliver(x->buffers[static_cast<std::size_t>(e.buffer)] + e.offset, e.size);
            } else if (e.kind == Event::Filled) {
                x->giveBack(e.buffer);
            } else if (e.kind == Event::End) {
                going = whole = guard.finish();
            } else {
                guard.stop(e.why, e.failure);
                if (e.failure == FetchFailure::HttpStatus && guard.failure() == e.failure) result.httpStatus = e.status;
                going = false;
            }
            if (!going) break;
        }
    }
    // A whole body has been read to its end; otherwise the transfer may still be at it.
    if (!x->stop(kAbandonAfter)) {
        transfers->quit();
        impl_->transfers = Transfers::Start();
    }
    if (whole) {
        result.ok = true;
        return result;
    }
    const int status = result.httpStatus;
    result = StoppedResult(guard);
    result.httpStatus = status;
    return result;
}

std::optional<Event> Transfers::fetch(Exchange& x)
{
    const auto fail = [](const std::string& why, FetchFailure kind = FetchFailure::Other, int status = 0) {
        Event e;
        e.kind = Event::Failed;
        e.why = why;
        e.failure = kind;
        e.status = status;
        return std::optional<Event>(std::move(e));
    };
    const auto failWith = [&](DWORD code) { return fail(FetchErrorText(code), FetchFailureOf(code)); };
    if (!session_) return fail("WinHTTP is not available: " + SystemErrorText(sessionError_));
    const Job& job = x.job;

    std::wstring current = WideText(job.address);
    for (int redirects = 0;; ++redirects) {
        std::string why;
        const std::optional<Address> a = ParseAddress(current, why);
        if (!a) return fail(why, FetchFailure::Address);
        const HINTERNET connected = connect(*a);
        if (!connected) return failWith(GetLastError());
        // A body whose end must be seen is asked for without chunks: WinHTTP may take a chunked
        // body cut short as whole (Wine does), and a response to HTTP/1.0 may not be chunked.
        const HINTERNET request = WinHttpOpenRequest(connected, L"GET", a->object.c_str(), job.requireKnownEnd ? L"HTTP/1.0" : nullptr,
            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_ESCAPE_DISABLE | (a->secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request) return failWith(GetLastError());
        // Whoever ends the request closes it: the watchdog when the guard stops the fetch, this
        // thread otherwise.
        struct Closer {
            Exchange& x;
            HINTERNET request;
            ~Closer()
            {
                {
                    std::lock_guard<Lock> lock(x.mutex);
                    if (x.request != request) return;
                    x.request = nullptr;
                }
                WinHttpCloseHandle(request);
            }
        };
        if (!x.adopt(request)) {
            WinHttpCloseHandle(request);
            return std::nullopt;
        }
        const Closer closer{x, request};
        // Redirects are followed by the fetcher itself, which looks at each one.
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
        DWORD headerLimit = static_cast<DWORD>(kMaxResponseHeaderBytes);
        WinHttpSetOption(request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerLimit, sizeof headerLimit);
        WinHttpSetTimeouts(request, job.timeoutMs, job.timeoutMs, job.timeoutMs, job.timeoutMs);
        DWORD responseTimeout = static_cast<DWORD>(job.timeoutMs);
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);
        if (job.range.from > 0) {
            for (const unsigned char c : job.range.ifRange)
                if (c < 0x20 || c > 0x7E) return fail("the validator to resume with is not printable");
            const std::wstring headers = RangeHeaders(job.range);
            if (!WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
                return fail(FetchErrorText(GetLastError()));
        }

        if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
            || !WinHttpReceiveResponse(request, nullptr))
            return failWith(GetLastError());

        // The headers' size is checked before any of them is used: the platform's own limit is
        // not applied everywhere (Wine ignores it).
        const std::optional<std::uint64_t> headerSize = RawHeadersSize(request);
        if (!headerSize) return fail("invalid response from the server");
        if (*headerSize > kMaxResponseHeaderBytes) return failWith(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);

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
        if (job.requireKnownEnd && HasHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING))
            return fail("the server sent the response in chunks although it was asked for without (HTTP/1.0)");

        Event head;
        head.kind = Event::Head;
        head.head.status = static_cast<int>(status);
        head.head.contentLength = ContentLength(request);
        head.head.contentRange = Utf8Header(request, WINHTTP_QUERY_CONTENT_RANGE);
        head.head.etag = Utf8Header(request, WINHTTP_QUERY_ETAG);
        head.head.lastModified = Utf8Header(request, WINHTTP_QUERY_LAST_MODIFIED);
        x.post(std::move(head));

        // Reads what has arrived into the free part of a buffer: a read asked for more than has
        // arrived may wait until it is full, where the guard could not count what came meanwhile.
        std::uint64_t received = 0;
        int buffer = -1;
        std::size_t at = kBufferBytes;
        for (;;) {
            if (at == kBufferBytes) {
                if (buffer >= 0) {
                    Event filled;
                    filled.kind = Event::Filled;
                    filled.buffer = buffer;
                    x.post(std::move(filled));
                }
                buffer = x.takeFree();
                if (buffer < 0) return std::nullopt;
                at = 0;
            }
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available)) return failWith(GetLastError());
            if (available == 0) break;   // the end of the response
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, kBufferBytes - at));
            if (!WinHttpReadData(request, x.buffers[static_cast<std::size_t>(buffer)] + at, want, &got))
                return failWith(GetLastError());
            if (got == 0) break;
            Event body;
            body.kind = Event::Body;
            body.buffer = buffer;
            body.offset = at;
            body.size = got;
            x.post(std::move(body));
            at += got;
            // Over the size limit the guard refuses these bytes; nothing more is read.
            received += got;
            if (job.maxBytes != 0 && received > job.maxBytes) return std::nullopt;
        }
        Event end;
        end.kind = Event::End;
        return end;
    }
}
