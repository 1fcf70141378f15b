// The Windows launcher's fetcher: WinHTTP in synchronous mode on a transfer thread of its own,
// which only reads what has arrived into a few large buffers and queues the response's head, the
// body's pieces and its end. The calling thread takes them in order and is the guard's only user;
// it is also the watchdog: it ticks the guard between pieces, closes the request handle to end a
// call the guard has given up on, and returns by the guard's rules even if the platform leaves
// that call blocked.
#pragma once

#include "Fetch.h"

#include <memory>

class WinHttpFetcher : public Fetcher {
public:
    WinHttpFetcher();
    ~WinHttpFetcher() override;
    WinHttpFetcher(const WinHttpFetcher&) = delete;
    WinHttpFetcher& operator=(const WinHttpFetcher&) = delete;

    FetchResult fetch(const std::string& address, FetchGuard& guard) override;
    FetchResult fetchRange(const std::string& address, const FetchRange& range, FetchGuard& guard) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
