// The Windows launcher's fetcher: WinHTTP in synchronous mode, reading what has arrived into a
// large buffer, on a transfer thread of its own. The calling thread is the watchdog: it ticks the
// guard on its own timer, closes the request handle to end a call the guard has given up on, and
// returns by the guard's rules even if the platform leaves that call blocked.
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
