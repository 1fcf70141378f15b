// Loads notice pages one at a time on a thread of its own, so that a window never waits for a
// server's page. A newer request supersedes the one in progress: that fetch is cancelled and its
// result never delivered.
#pragma once

#include "Notice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class NoticeLoader {
public:
    // Called on the loader's thread with the ticket load() gave and the result; it must not
    // block (a front end posts it to its window thread, which shows it only when the ticket is
    // still the latest it asked for).
    using Deliver = std::function<void(std::uint64_t ticket, const NoticeResult& result)>;
    // Makes the loader's own fetcher, on its thread when the first notice is loaded, so that a
    // window that never loads one never pays for it.
    using MakeFetcher = std::function<std::unique_ptr<Fetcher>()>;

    NoticeLoader(MakeFetcher makeFetcher, double timeoutSeconds, Deliver deliver);
    ~NoticeLoader();
    NoticeLoader(const NoticeLoader&) = delete;
    NoticeLoader& operator=(const NoticeLoader&) = delete;

    // Starts loading address (as ServerChoice::notice); returns its ticket, higher than every
    // earlier one.
    std::uint64_t load(const std::string& address);
    // Cancels what is in progress and ends the thread; nothing is delivered once it returns.
    void stop();

private:
    void run();

    MakeFetcher makeFetcher_;
    double timeoutSeconds_;
    Deliver deliver_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<std::string> pending_;
    std::uint64_t latest_ = 0;
    bool stopping_ = false;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};
