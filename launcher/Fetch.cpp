/*
 * Runs GET requests to completion inside a local event loop, hands each readable piece to a
 * caller's sink, and turns every failure into a one-line error naming the address.
 */
#include "Fetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

bool ParseAddress(const QString& text, const FetchOptions& options, QUrl& url, QString& error)
{
    // StrictMode rejects addresses with invalid characters instead of repairing them; an empty
    // scheme rejects relative paths.
    url = QUrl(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        error = QStringLiteral("\"%1\" is not a web address").arg(text);
        return false;
    }
    // The scheme is lowercased before the lookup, so only lowercase entries in options.schemes
    // ever match.
    if (!options.schemes.contains(url.scheme().toLower())) {
        error = QStringLiteral("\"%1\": only %2 addresses are fetched").arg(text, options.schemes.join(QLatin1Char('/')));
        return false;
    }
    return true;
}

bool FetchStream(QNetworkAccessManager& network, const QUrl& url, const FetchOptions& options,
    const std::function<bool(const QByteArray&)>& sink, QString& error)
{
    QNetworkRequest request(url);
    // The timeout counts time without progress, not the whole download; when it passes, Qt aborts
    // the reply with OperationCanceledError.
    request.setTransferTimeout(options.timeoutMs);
    // Redirects are followed, except from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.get(request));

    bool sinkFailed = false;
    // After the sink refuses a piece nothing more is read; abort ends the reply, which emits
    // finished and so leaves the loop.
    const auto drain = [&] {
        if (sinkFailed) return;
        const QByteArray piece = reply->readAll();
        if (!piece.isEmpty() && !sink(piece)) {
            sinkFailed = true;
            reply->abort();
        }
    };
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply already finished has emitted finished before the connection, so the loop would never
    // quit; user input waits meanwhile.
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Picks up bytes still unread when finished arrived.
    drain();

    // Checked first because the abort after a refused piece also reports OperationCanceledError,
    // which would otherwise read as a timeout.
    if (sinkFailed) {
        error = QStringLiteral("%1: the download could not be stored").arg(url.toDisplayString());
        return false;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        // With the default 30000 ms this reads "no answer within 30 s".
        error = QStringLiteral("%1: no answer within %2 s").arg(url.toDisplayString()).arg(options.timeoutMs / 1000.0);
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        error = QStringLiteral("%1: %2").arg(url.toDisplayString(), reply->errorString());
        return false;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only 2xx passes; a 404 fails here. Schemes without HTTP status skip the check.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
        error = QStringLiteral("%1: HTTP status %2").arg(url.toDisplayString()).arg(status.toInt());
        return false;
    }
    return true;
}

bool FetchBytes(QNetworkAccessManager& network, const QUrl& url, const FetchOptions& options,
    QByteArray& data, QString& error)
{
    data.clear();
    // data is cleared first so pieces append from empty; this sink never refuses.
    return FetchStream(network, url, options, [&data](const QByteArray& piece) {
        data += piece;
        return true;
    }, error);
}
