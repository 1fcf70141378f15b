/*
 * Runs notice fetches on one worker thread, started by the first load(). load() stores only the
 * newest address and raises cancel_; run() takes that address, fetches without holding lock_, and
 * delivers only when no later load() or stop() came in the meantime.
 */
#include "NoticeLoader.h"

NoticeLoader::NoticeLoader(MakeFetcher makeFetcher, double timeoutSeconds, Deliver deliver)
    : makeFetcher_(std::move(makeFetcher)), timeoutSeconds_(timeoutSeconds), deliver_(std::move(deliver))
{
}

NoticeLoader::~NoticeLoader()
{
    stop();
}

std::uint64_t NoticeLoader::load(const std::string& address)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return ++latest_;
    pending_ = address;
    cancel_ = true;   // the fetch in progress, if any, ends at its next tick
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
    return ++latest_;
}

void NoticeLoader::stop()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
        cancel_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
}

void NoticeLoader::run()
{
    std::unique_ptr<Fetcher> fetcher;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_; });
        if (stopping_) return;
        const std::string address = std::move(*pending_);
        pending_.reset();
        // Read under the same lock as load()'s increment, so this equals the ticket load()
        // returned for this address.
        const std::uint64_t ticket = latest_;
        cancel_ = false;
        lock.unlock();
        if (!fetcher && makeFetcher_) fetcher = makeFetcher_();
        const NoticeResult result = LoadNotice(fetcher.get(), address, timeoutSeconds_, &cancel_);
        // deliver_ runs with lock_ held, so it must not call load() or stop(), and stop() cannot
        // return while it runs.
        lock.lock();
        // Only the latest request's result is handed on; stop() waits for this to be done.
        if (!stopping_ && ticket == latest_ && deliver_) deliver_(ticket, result);
    }
}
