#include "WinHttpFetcher.h"

#include "WinText.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kMaxRedirects = 10;
constexpr DWORD kReadBufferBytes = 256 * 1024;
// Longest Location header and status line looked at; a longer one is refused.
constexpr DWORD kMaxHeaderChars = 8192;

// The state one request shares with WinHTTP's callback, which runs on WinHTTP's own threads.
// Every completion stores its result and then sets done; closed is set once WinHTTP lets go of
// the handle, and only then may the state go.
struct RequestState {
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> completed{0};   // the WINHTTP_CALLBACK_STATUS_... that finished
    std::atomic<DWORD> error{0};       // for REQUEST_ERROR
    std::atomic<DWORD> bytesAvailable{0};
    std::atomic<DWORD> bytesRead{0};
    std::vector<char> buffer = std::vector<char>(kReadBufferBytes);
    ~RequestState()
    {
        CloseHandle(done);
        CloseHandle(closed);
    }
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength)
{
    auto* state = reinterpret_cast<RequestState*>(context);
    if (!state) return;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        state->completed = status;
        SetEvent(state->done);
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        state->bytesAvailable = info && infoLength >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
        state->completed = status;
        SetEvent(state->done);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        state->bytesRead = infoLength;
        state->completed = status;
        SetEvent(state->done);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        state->error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
        state->completed = status;
        SetEvent(state->done);
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        SetEvent(state->closed);
        break;
    default:
        break;
    }
}

std::string FetchErrorText(DWORD code)
{
    switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT: return "connection refused";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "host not found";
    case ERROR_WINHTTP_TIMEOUT: return "timed out";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection closed";
    case ERROR_WINHTTP_SECURE_FAILURE: return "secure connection failed (certificate not trusted or invalid)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid response from the server";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "response headers too large";
    default: return SystemErrorText(code) + " (WinHTTP " + std::to_string(code) + ")";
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

class Handle {
public:
    explicit Handle(HINTERNET h = nullptr) : h_(h) {}
    ~Handle()
    {
        if (h_) WinHttpCloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return h_; }
    HINTERNET release()
    {
        HINTERNET h = h_;
        h_ = nullptr;
        return h;
    }

private:
    HINTERNET h_;
};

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

// One request on its way: sends it, waits for each completion while the guard ticks, and closes
// the request only after WinHTTP has let go of it.
class Exchange {
public:
    Exchange(HINTERNET connection, const Address& a) : state_(std::make_unique<RequestState>())
    {
        request_ = WinHttpOpenRequest(connection, L"GET", a.object.c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_ESCAPE_DISABLE | (a.secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request_) return;
        // Redirects are followed by the fetcher itself, which looks at each one.
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state_.get());
        WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        WinHttpSetStatusCallback(request_, OnStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
        // The guard decides when waiting is over; WinHTTP's own timeouts stay out of its way.
        WinHttpSetTimeouts(request_, 0, 0, 0, 0);
    }
    ~Exchange()
    {
        if (!request_) return;
        WinHttpCloseHandle(request_);
        // The callback may still run until WinHTTP reports the handle closing; if that never comes,
        // the state is left alive rather than freed under a running callback.
        if (WaitForSingleObject(state_->closed, 10000) != WAIT_OBJECT_0) (void)state_.release();
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    bool opened() const { return request_ != nullptr; }
    HINTERNET request() const { return request_; }

    // Starts an operation and waits for its completion. False with error set, or with the guard
    // stopped.
    bool run(DWORD expected, FetchGuard& guard, DWORD& error, bool (*start)(HINTERNET, RequestState&))
    {
        state_->completed = 0;
        ResetEvent(state_->done);
        if (!start(request_, *state_)) {
            error = GetLastError();
            return false;
        }
        for (;;) {
            const DWORD wait = WaitForSingleObject(state_->done, static_cast<DWORD>(kFetchTickInterval.count() / 2));
            if (wait == WAIT_OBJECT_0) break;
            if (!guard.tick()) return false;
        }
        if (state_->completed == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
            error = state_->error;
            return false;
        }
        if (state_->completed != expected) {
            error = ERROR_WINHTTP_INTERNAL_ERROR;
            return false;
        }
        return true;
    }

    RequestState& state() { return *state_; }

private:
    std::unique_ptr<RequestState> state_;
    HINTERNET request_ = nullptr;
};

bool StartSend(HINTERNET request, RequestState&)
{
    return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) != FALSE;
}

bool StartReceive(HINTERNET request, RequestState&)
{
    return WinHttpReceiveResponse(request, nullptr) != FALSE;
}

bool StartQuery(HINTERNET request, RequestState&)
{
    return WinHttpQueryDataAvailable(request, nullptr) != FALSE;
}

// Reads only what has arrived: asked for more, some WinHTTP implementations wait until the whole
// buffer is full, and the guard could not judge the wait.
bool StartRead(HINTERNET request, RequestState& state)
{
    const DWORD size = std::min<DWORD>(state.bytesAvailable, static_cast<DWORD>(state.buffer.size()));
    return WinHttpReadData(request, state.buffer.data(), size, nullptr) != FALSE;
}

} // namespace

WinHttpFetcher::WinHttpFetcher()
{
    session_ = WinHttpOpen(L"game_launcher/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
}

WinHttpFetcher::~WinHttpFetcher()
{
    if (session_) WinHttpCloseHandle(static_cast<HINTERNET>(session_));
}

FetchResult WinHttpFetcher::fetch(const std::string& address, FetchGuard& guard)
{
    FetchResult result;
    const auto fail = [&](const std::string& why) {
        result.error = guard.stopped() ? guard.reason() : why;
        return result;
    };
    if (!session_) return fail("WinHTTP is not available: " + SystemErrorText(GetLastError()));

    std::wstring current = WideText(address);
    for (int redirects = 0;; ++redirects) {
        std::string why;
        const std::optional<Address> a = ParseAddress(current, why);
        if (!a) return fail(why);
        Handle connection(WinHttpConnect(static_cast<HINTERNET>(session_), a->host.c_str(), a->port, 0));
        if (!connection.get()) return fail(FetchErrorText(GetLastError()));
        Exchange exchange(connection.get(), *a);
        if (!exchange.opened()) return fail(FetchErrorText(GetLastError()));

        DWORD error = 0;
        if (!exchange.run(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, guard, error, StartSend)
            || !exchange.run(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, guard, error, StartReceive))
            return fail(FetchErrorText(error));

        DWORD status = 0, size = sizeof status;
        if (!WinHttpQueryHeaders(exchange.request(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return fail("invalid response from the server");

        if (status >= 300 && status < 400) {
            const std::optional<std::wstring> location = QueryHeader(exchange.request(), WINHTTP_QUERY_LOCATION);
            if (location) {
                if (redirects >= kMaxRedirects) return fail("too many redirects");
                const std::wstring next = ResolveLocation(*a, *location);
                const std::size_t colon = next.find(L"://");
                const std::wstring scheme = colon == std::wstring::npos ? std::wstring() : LowerAscii(next.substr(0, colon));
                if ((scheme != L"http" && scheme != L"https") || (a->secure && scheme != L"https"))
                    return fail("redirect to " + Utf8Text(next) + " refused: only http and https, never from https to http");
                current = next;
                continue;
            }
        }
        if (status < 200 || status >= 300) return fail("HTTP status " + std::to_string(status));

        if (const std::optional<std::wstring> length = QueryHeader(exchange.request(), WINHTTP_QUERY_CONTENT_LENGTH)) {
            std::uint64_t total = 0;
            bool valid = !length->empty();
            for (const wchar_t c : *length) {
                if (c < L'0' || c > L'9' || total > (UINT64_MAX - 9) / 10) {
                    valid = false;
                    break;
                }
                total = total * 10 + static_cast<std::uint64_t>(c - L'0');
            }
            if (valid && !guard.announceLength(total)) return fail(guard.reason());
        }

        for (;;) {
            if (!exchange.run(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, guard, error, StartQuery)) return fail(FetchErrorText(error));
            if (exchange.state().bytesAvailable == 0) break;   // the end of the response
            if (!exchange.run(WINHTTP_CALLBACK_STATUS_READ_COMPLETE, guard, error, StartRead)) return fail(FetchErrorText(error));
            const DWORD got = exchange.state().bytesRead;
            if (got == 0) break;
            if (!guard.deliver(exchange.state().buffer.data(), got)) return fail(guard.reason());
        }
        if (!guard.tick()) return fail(guard.reason());
        result.ok = true;
        return result;
    }
}
