/*
 * Fetches one http or https address with libcurl's multi interface on the calling thread, feeding
 * each response through a FetchGuard that may stop it at any point. fetchRange escapes the
 * address, checks it with WebScheme, then runs one transfer per hop. Transfer's callbacks read
 * each response's headers, refuse non-2xx statuses and oversized headers, and pass body bytes to
 * the guard only once 2xx headers are through. Redirects are followed here, not by libcurl, at
 * most kMaxRedirects of them and never from https to http. The one easy handle made by the
 * constructor is reused by every fetch, so the range and extra headers of a fetch are cleared by
 * Reset when it returns.
 */
#include "CurlFetcher.h"

#include "Text.h"

#include <curl/curl.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Counts hops after the first address: redirects starts at 0 and is checked before a target is
// followed, so ten redirects are followed and the eleventh redirect response is refused.
constexpr int kMaxRedirects = 10;
// Bytes libcurl hands over per write; also the most that arrives after the guard said stop.
constexpr long kReceiveBufferBytes = 256 * 1024;
// The longest wait between two ticks of the guard.
constexpr long kPollMs = static_cast<long>(kFetchTickInterval.count() / 2);

// Easy and Multi turn the opaque void* members back into libcurl's handle types, so the class's
// header needs no curl.h.
CURL* Easy(void* p)
{
    return static_cast<CURL*>(p);
}

CURLM* Multi(void* p)
{
    return static_cast<CURLM*>(p);
}

// The address as sent: bytes outside printable ASCII, spaces and quotes escaped as percent
// sequences, the fragment dropped.
std::string EscapedAddress(const std::string& address)
{
    // Each escaped byte becomes '%' and two upper-case hex digits: a space (0x20) gives "%20", the
    // byte 0xE4 gives "%E4". '%' itself is left alone, so an address that is already escaped is
    // not escaped twice.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Everything from the first '#' on is dropped; with no '#', find gives npos and substr keeps
    // the whole address.
    for (const unsigned char c : address.substr(0, address.find('#'))) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{'
            || c == '|' || c == '}') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Checks an address (the first one or a redirect's) and gives its scheme: "http" or "https".
std::string WebScheme(const std::string& address, std::string& error)
{
    CURLU* url = curl_url();
    std::string scheme;
    char* part = nullptr;
    if (!url || curl_url_set(url, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        error = "not a valid http or https address";
    } else if (curl_url_get(url, CURLUPART_SCHEME, &part, 0) != CURLUE_OK || !part
        || (std::string_view(part) != "http" && std::string_view(part) != "https")) {
        error = "not an http or https address";
    } else {
        // part is freed as soon as the scheme is copied, because it is reused as the output of the
        // user and host lookups; the curl_free after the branches frees whichever of those set it.
        scheme = part;
        curl_free(part);
        part = nullptr;
        if (curl_url_get(url, CURLUPART_USER, &part, 0) == CURLUE_OK) {
            error = "addresses with a user name are not fetched";
            scheme.clear();
        } else if (curl_url_get(url, CURLUPART_HOST, &part, 0) != CURLUE_OK || !part || !*part) {
            error = "the address names no host";
            scheme.clear();
        }
    }
    curl_free(part);
    curl_url_cleanup(url);
    // An empty result is the failure signal; error then holds the reason.
    return scheme;
}

// A Location header's value resolved against the address it came from; empty when it is no address.
std::string Resolved(const std::string& base, std::string_view location)
{
    while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.remove_prefix(1);
    // Header lines arrive with their CR LF ending, which is trimmed along with blanks before the
    // value is parsed.
    while (!location.empty() && (location.back() == '\r' || location.back() == '\n' || location.back() == ' ' || location.back() == '\t'))
        location.remove_suffix(1);
    std::string out;
    CURLU* url = curl_url();
    char* text = nullptr;
    if (url && curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_URL, EscapedAddress(std::string(location)).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK
        && curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text)
        out = text;
    curl_free(text);
    curl_url_cleanup(url);
    return out;
}

// A header line's value when the line is the header name (lower case, with its colon).
std::optional<std::string> HeaderValue(std::string_view line, std::string_view name)
{
    // The name must include its colon and is matched ignoring ASCII case, so "ETag: \"v1\"\r\n"
    // with "etag:" gives "\"v1\"", trimmed of blanks and the line ending.
    if (!StartsWithIgnoringAsciiCase(line, name)) return std::nullopt;
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return std::string(line);
}

std::string TransferErrorText(CURLcode code, const char* detail)
{
    // Common codes get a fixed short text; any other code gets libcurl's own text, followed by the
    // error buffer's detail when that is not empty.
    switch (code) {
    case CURLE_COULDNT_CONNECT: return "connection refused";
    case CURLE_COULDNT_RESOLVE_HOST: return "host not found";
    case CURLE_OPERATION_TIMEDOUT: return "timed out";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR: return "secure connection failed (certificate not trusted or invalid)";
    case CURLE_GOT_NOTHING: return "the server closed the connection without an answer";
    case CURLE_PARTIAL_FILE: return "the response was cut off before its end";
    default: break;
    }
    std::string text = curl_easy_strerror(code);
    if (detail && *detail) text += std::string(": ") + detail;
    return text;
}

FetchFailure TransferFailure(CURLcode code)
{
    // Maps libcurl codes to the FetchFailure kinds; send and receive errors count as Connect even
    // though their text comes from libcurl's default.
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return FetchFailure::Connect;
    case CURLE_COULDNT_RESOLVE_HOST: return FetchFailure::Resolve;
    case CURLE_OPERATION_TIMEDOUT: return FetchFailure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR: return FetchFailure::Tls;
    case CURLE_PARTIAL_FILE: return FetchFailure::CutShort;
    default: return FetchFailure::Other;
    }
}

} // namespace

// What the callbacks of one request see.
struct CurlFetcher::Transfer {
    FetchGuard& guard;
    CURL* easy;
    const std::string& address;
    std::uint64_t headerBytes = 0;  // of every response of the transfer (interim ones too), trailers included
    bool statusLineNext = true; // the next header line starts a response
    bool bodyWanted = false;    // the headers of a 2xx response are through
    std::string refused;        // why the fetcher itself ended the transfer
    FetchFailure refusedKind = FetchFailure::Other;
    long status = 0;            // the status of a refused response
    std::string location;       // the Location header's target, resolved
    bool redirect = false;      // a 3xx response with a Location: its target is in location
    FetchResponseHead head;     // of the response whose headers are arriving

    // libcurl calls this once per header line, including the blank line that closes each response.
    // Any return other than size aborts the transfer, which is how every refusal below ends it;
    // the reason kept in refused lets fetchRange report it instead of libcurl's write error.
    static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        const std::string_view line(data, size);
        // Every header byte counts, whatever its line says: a line that looks like a status line
        // starts nothing.
        t.headerBytes += size;
        if (t.headerBytes > kMaxResponseHeaderBytes) {
            t.refused = "response headers larger than " + std::to_string(kMaxResponseHeaderBytes / 1024) + " KiB";
            t.refusedKind = FetchFailure::TooLarge;
            return 0;
        }
        // The first line of each response clears the per-response Location and head, so the
        // headers of an interim response such as 100 Continue never carry over into the final one.
        if (std::exchange(t.statusLineNext, false)) {
            t.location.clear();
            t.head = {};
        }
        // Ticking here lets the guard cancel or time out a slow stream of header lines, not only a
        // slow body.
        if (!t.guard.tick()) return 0;
        if (line != "\r\n" && line != "\n") {
            // "location:" is nine characters long, so substr(9) is the value; a target that cannot
            // be resolved is stored empty.
            if (StartsWithIgnoringAsciiCase(line, "location:")) t.location = Resolved(t.address, line.substr(9));
            if (auto v = HeaderValue(line, "etag:")) t.head.etag = std::move(v);
            if (auto v = HeaderValue(line, "last-modified:")) t.head.lastModified = std::move(v);
            if (auto v = HeaderValue(line, "content-range:")) t.head.contentRange = std::move(v);
            return size;
        }

        // Only at the blank line ending a response's headers is its status known and acted on.
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        // An interim response is followed by another.
        if (status >= 100 && status < 200) {
            t.statusLineNext = true;
            return size;
        }
        // A 3xx response without a usable Location falls through to the refusal below as an HTTP
        // status.
        if (status >= 300 && status < 400 && !t.location.empty()) {
            // A redirect's body is never read: the transfer ends here.
            t.redirect = true;
            return 0;
        }
        if (status < 200 || status >= 300) {
            t.refused = "HTTP status " + std::to_string(status);
            t.refusedKind = FetchFailure::HttpStatus;
            t.status = status;
            return 0;
        }
        // -1 means the length is unknown (a chunked body, for example); the guard then gets no
        // length announcement and contentLength stays unset.
        curl_off_t length = -1;
        t.head.status = static_cast<int>(status);
        if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            t.head.contentLength = static_cast<std::uint64_t>(length);
        // The guard sees the head before the length, and body bytes are wanted only when both
        // calls accept.
        if (!t.guard.respond(t.head)) return 0;
        if (length >= 0 && !t.guard.announceLength(static_cast<std::uint64_t>(length))) return 0;
        t.bodyWanted = true;
        return size;
    }

    static std::size_t onBody(char* data, std::size_t, std::size_t size, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        // Body bytes of a response whose headers were not accepted end the transfer.
        if (!t.bodyWanted) return 0;
        return t.guard.deliver(data, size) ? size : 0;
    }

    // libcurl calls this regularly even while no data arrives, so cancellation and the no-progress
    // timeout are checked during stalls; a nonzero return aborts the transfer.
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Transfer*>(user)->guard.tick() ? 0 : 1;
    }
};

CurlFetcher::CurlFetcher(std::function<void()> whileWaiting) : whileWaiting_(std::move(whileWaiting))
{
    static std::once_flag once;
    // curl_global_init runs once per process however many fetchers are made. If either handle
    // cannot be made, fetchRange fails with "libcurl is not available".
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    CURL* easy = Easy(easy_);
    if (!easy) return;
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one transfer each, so that every target is looked at.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "game_launcher/1.0");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // Certificates are checked against the system's store, which libcurl uses by default.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    // The transfer-info callback is called only while progress reporting is switched on.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

CurlFetcher::~CurlFetcher()
{
    if (easy_) curl_easy_cleanup(Easy(easy_));
    if (multi_) curl_multi_cleanup(Multi(multi_));
}

FetchResult CurlFetcher::fetch(const std::string& address, FetchGuard& guard)
{
    return fetchRange(address, FetchRange{}, guard);
}

FetchResult CurlFetcher::fetchRange(const std::string& address, const FetchRange& range, FetchGuard& guard)
{
    FetchResult result;
    // fail stops the guard with the reason and copies the guard's reason and failure kind into the
    // result; fail("") is used where the guard already holds its own reason.
    const auto fail = [&](const std::string& why, FetchFailure kind = FetchFailure::Other) {
        guard.stop(why, kind);
        result.error = guard.reason();
        result.failure = guard.failure();
        return result;
    };
    CURL* easy = Easy(easy_);
    CURLM* multi = Multi(multi_);
    if (!easy || !multi) return fail("libcurl is not available");
    // The range stays set on the handle for this fetch only, redirects included.
    const std::string rangeText = std::to_string(range.from) + "-";
    const std::string ifRange = "If-Range: " + range.ifRange;
    // The validator is sent as a header line, so control bytes and non-ASCII bytes are refused
    // before anything is sent.
    for (const unsigned char c : range.ifRange)
        if (c < 0x20 || c > 0x7E) return fail("the validator to resume with is not printable");
    // If-Range goes out only when resuming with a validator; a resume without one sends the bare
    // range.
    curl_slist* headers = range.from > 0 && !range.ifRange.empty() ? curl_slist_append(nullptr, ifRange.c_str()) : nullptr;
    // Reset runs on every return path: it takes the range and header list off the shared handle so
    // the next fetch starts without them, and frees the list only after the handle no longer
    // points at it.
    struct Reset {
        CURL* easy;
        curl_slist* headers;
        ~Reset()
        {
            curl_easy_setopt(easy, CURLOPT_RANGE, nullptr);
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
            curl_slist_free_all(headers);
        }
    } reset{easy, headers};
    curl_easy_setopt(easy, CURLOPT_RANGE, range.from > 0 ? rangeText.c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    // Escaped once here; redirect targets come already escaped from Resolved.
    std::string current = EscapedAddress(address);
    for (int redirects = 0;; ++redirects) {
        std::string why;
        const std::string scheme = WebScheme(current, why);
        if (scheme.empty()) return fail(why, FetchFailure::Address);

        // A fresh Transfer per hop keeps one response's flags and Location out of the next; it
        // lives on the stack, so the handle's callback pointers to it are valid only for this hop.
        Transfer transfer{guard, easy, current, 0, true, false, {}, FetchFailure::Other, 0, {}, false, {}};
        // libcurl writes its message here during the transfer; the buffer is detached from the
        // handle before it goes out of scope.
        char detail[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(easy, CURLOPT_URL, current.c_str());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) return fail("libcurl could not start the transfer");

        CURLcode code = CURLE_OK;
        bool done = false;
        while (!done) {
            int running = 0;
            // A failure of the multi handle itself ends the wait as a libcurl failure.
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            // All queued messages are drained; only the completion of this fetcher's handle ends
            // the wait.
            while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    code = message->data.result;
                    done = true;
                }
            }
            // The wait also ends when the guard refuses a tick. Otherwise whileWaiting runs, then
            // poll sleeps until there is network activity or kPollMs passes.
            if (done || !guard.tick()) break;
            if (whileWaiting_) whileWaiting_();
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPollMs), nullptr);
        }
        // Taken off before its end (refused, cancelled, a redirect), a transfer's connection is
        // closed, not kept for the next request.
        curl_multi_remove_handle(multi, easy);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

        // A stop by the guard (cancellation, timeout, refused data) is reported before anything
        // else about the transfer.
        if (guard.stopped()) return fail("");
        if (!transfer.refused.empty()) {
            // transfer.status is set only for an HTTP status refusal and is 0 for the other
            // refusals.
            result.httpStatus = static_cast<int>(transfer.status);
            return fail(transfer.refused, transfer.refusedKind);
        }
        if (transfer.redirect) {
            if (redirects >= kMaxRedirects) return fail("too many redirects", FetchFailure::Redirect);
            const std::string& next = transfer.location;
            std::string nextWhy;
            const std::string nextScheme = WebScheme(next, nextWhy);
            // Targets must be http or https, and an https address may redirect only to https; http
            // to https is allowed.
            if (nextScheme.empty() || (scheme == "https" && nextScheme != "https"))
                return fail("redirect to " + transfer.location + " refused: only http and https, never from https to http",
                    FetchFailure::Redirect);
            current = next;
            continue;
        }
        if (code != CURLE_OK) {
            // For a cut-off body the guard's finish is asked first, so when it rejects the partial
            // data its own reason is reported; otherwise the cut-off text is.
            if (code == CURLE_PARTIAL_FILE && !guard.finish()) return fail("");
            return fail(TransferErrorText(code, detail), TransferFailure(code));
        }
        if (!done) return fail("libcurl stopped the transfer");
        // libcurl reported success but no 2xx response's headers were accepted, as with an empty
        // reply; this counts as a connect failure.
        if (!transfer.bodyWanted) return fail("the server closed the connection without an answer", FetchFailure::Connect);
        // The guard has the last word on a complete body.
        if (!guard.finish()) return fail("");
        result.ok = true;
        return result;
    }
}
