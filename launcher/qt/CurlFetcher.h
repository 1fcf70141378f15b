// The Linux launcher's fetcher: libcurl on the calling thread, one transfer at a time over one
// easy handle kept for the whole run (its connections stay alive between requests). The guard is
// ticked from the transfer's callbacks and between waits of at most half a tick interval; a
// refused or cancelled transfer is taken off at once, which drops its connection.
#pragma once

#include "Fetch.h"

#include <functional>

class CurlFetcher : public Fetcher {
public:
    // whileWaiting runs between waits for the network (the window keeps its events turning).
    explicit CurlFetcher(std::function<void()> whileWaiting = {});
    ~CurlFetcher() override;
    CurlFetcher(const CurlFetcher&) = delete;
    CurlFetcher& operator=(const CurlFetcher&) = delete;

    FetchResult fetch(const std::string& address, FetchGuard& guard) override;
    FetchResult fetchRange(const std::string& address, const FetchRange& range, FetchGuard& guard) override;

private:
    struct Transfer;
    void* multi_ = nullptr;   // CURLM*
    void* easy_ = nullptr;    // CURL*
    std::function<void()> whileWaiting_;
};
