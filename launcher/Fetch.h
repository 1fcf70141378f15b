// Blocking HTTP(S) requests for a launcher that does one thing after another: each call runs a local
// event loop until the reply has finished, failed or stalled for longer than the timeout.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

struct FetchOptions {
    int timeoutMs = 30000;                                      // longest time without progress
    QStringList schemes{QStringLiteral("http"), QStringLiteral("https")};  // addresses accepted
};

// A text address from a record or a list, or an error when it is not an accepted address.
bool ParseAddress(const QString& text, const FetchOptions& options, QUrl& url, QString& error);

// Fetches the whole reply into data.
bool FetchBytes(QNetworkAccessManager& network, const QUrl& url, const FetchOptions& options,
    QByteArray& data, QString& error);

// Hands the reply to sink piece by piece as it arrives; sink returns false to give up (disk full).
bool FetchStream(QNetworkAccessManager& network, const QUrl& url, const FetchOptions& options,
    const std::function<bool(const QByteArray&)>& sink, QString& error);
