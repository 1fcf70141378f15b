// The Linux launcher's fetcher: Qt Network moving bytes through the core's FetchGuard, on the
// calling thread, in a local event loop that keeps the window painted while it waits.
#pragma once

#include "Fetch.h"

class QNetworkAccessManager;

class QtFetcher : public Fetcher {
public:
    explicit QtFetcher(QNetworkAccessManager& network) : network_(network) {}
    FetchResult fetch(const std::string& address, FetchGuard& guard) override;

private:
    QNetworkAccessManager& network_;
};
