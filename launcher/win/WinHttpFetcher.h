// The Windows launcher's fetcher: WinHTTP in asynchronous mode, so that the fetching thread wakes
// at least every kFetchTickInterval to let the guard judge stalls, the deadline and cancel.
#pragma once

#include "Fetch.h"

class WinHttpFetcher : public Fetcher {
public:
    WinHttpFetcher();
    ~WinHttpFetcher() override;
    WinHttpFetcher(const WinHttpFetcher&) = delete;
    WinHttpFetcher& operator=(const WinHttpFetcher&) = delete;

    FetchResult fetch(const std::string& address, FetchGuard& guard) override;

private:
    void* session_ = nullptr;
};
