/*
 * Fetches one http or https address with Qt Network on the calling thread, passing each piece read
 * to the FetchGuard and stopping as soon as the guard, the HTTP status or a redirect check says
 * no. A local QEventLoop runs until the reply finishes or a handler calls stop. Meanwhile a timer
 * calls guard.tick every kFetchTickInterval. The handlers share the stopped and announced flags
 * and the strings that record why the run ended. After the loop the error is picked in a fixed
 * order: guard, refused redirect, HTTP status, then network error.
 */
#include "QtFetcher.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace {

bool IsWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

FetchResult QtFetcher::fetch(const std::string& address, FetchGuard& guard)
{
    FetchResult result;
    // StrictMode makes QUrl mark an address with invalid characters as invalid instead of
    // correcting it, so such input is refused just below.
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
    if (!url.isValid() || !IsWebScheme(url) || url.host().isEmpty()) {
        result.error = "not a valid http or https address";
        return result;
    }
    QNetworkRequest request(url);
    // Every redirect is looked at: only to http or https, and never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // Past ten hops Qt ends the reply with a network error, which reaches the caller through
    // reply->error().
    request.setMaximumRedirectsAllowed(10);
    // Owning the reply deletes it on every return path, including the early error returns after
    // the loop.
    std::unique_ptr<QNetworkReply> reply(network_.get(request));
    // Qt holds no more than this between two reads, whatever the server sends.
    reply->setReadBufferSize(8 << 20);

    QString refusedRedirect;
    std::string statusError;
    // Set only by stop; once true, drain, the ticker and the metaDataChanged handler do nothing
    // more.
    bool stopped = false;
    // The length goes to the guard once per response; the redirected handler clears it because the
    // next response carries its own Content-Length.
    bool announced = false;
    QEventLoop loop;
    // The reply is aborted once the loop has returned, not from inside one of its own signals.
    const auto stop = [&] {
        stopped = true;
        loop.quit();
    };
    // A redirect's own body is dropped; redirected() decides whether to follow it.
    const auto isRedirect = [&] {
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 3xx without a Location header is not treated as a redirect, so statusOk reports it: a
        // bare 304 gives "HTTP status 304".
        return code >= 300 && code < 400 && reply->hasRawHeader("Location");
    };
    const auto statusOk = [&] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status yet counts as fine; the check runs again on metaDataChanged, on each readyRead
        // and after the loop.
        if (!status.isValid()) return true;
        const int code = status.toInt();
        if ((code >= 200 && code < 300) || isRedirect()) return true;
        statusError = "HTTP status " + std::to_string(code);
        return false;
    };
    const auto drain = [&] {
        if (stopped) return;
        // stop returns void, so "return stop()" both stops and leaves the handler.
        if (!statusOk()) return stop();
        if (isRedirect()) {
            // Discarding keeps a redirect's body away from the guard and empties Qt's buffer for
            // the next hop.
            reply->readAll();
            return;
        }
        if (!announced) {
            announced = true;
            bool known = false;
            const qlonglong length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            // A missing or negative length skips the announcement; the bytes still pass through
            // deliver one by one.
            if (known && length >= 0 && !guard.announceLength(static_cast<std::uint64_t>(length))) return stop();
        }
        while (!stopped && reply->bytesAvailable() > 0) {
            // Pieces of at most 1 MiB, so a full 8 MiB read buffer reaches the guard as eight
            // deliver calls.
            const QByteArray piece = reply->read(1 << 20);
            if (piece.isEmpty()) break;
            if (!guard.deliver(piece.constData(), static_cast<std::size_t>(piece.size()))) stop();
        }
    };

    QTimer ticker;
    ticker.setInterval(static_cast<int>(kFetchTickInterval.count()));
    // &loop is the context object, so the connection ends with the loop when fetch returns.
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        if (!stopped && !guard.tick()) stop();
    });
    QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& to) {
        const QUrl target = reply->url().resolved(to);
        // Compared with the reply's current address, so after earlier hops the downgrade test uses
        // the scheme of the latest one.
        const bool downgrade = reply->url().scheme().toLower() == QLatin1String("https") && target.scheme().toLower() != QLatin1String("https");
        if (!IsWebScheme(target) || downgrade) {
            refusedRedirect = target.toDisplayString();
            stop();
            return;
        }
        announced = false;
        // Under UserVerifiedRedirectPolicy Qt follows only after this signal; when it is not
        // emitted, stop has run and the reply is aborted after the loop.
        emit reply->redirectAllowed();
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        if (!stopped && !statusOk()) stop();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    // Finishing only quits; stopped stays false, so the drain after the loop reads whatever
    // arrived after the last readyRead.
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    ticker.start();
    // A reply that is already finished would never emit finished again, so exec would wait
    // forever.
    if (!reply->isFinished()) loop.exec();
    ticker.stop();
    if (stopped) reply->abort();
    else drain();

    // The guard's reason wins over every other error, since a guard refusal also sets stopped.
    if (guard.stopped()) {
        result.error = guard.reason();
        return result;
    }
    if (!refusedRedirect.isEmpty()) {
        result.error = "redirect to " + Utf8(refusedRedirect) + " refused: only http and https, never from https to http";
        return result;
    }
    if (!statusError.empty()) {
        result.error = statusError;
        return result;
    }
    if (reply->error() != QNetworkReply::NoError) {
        result.error = Utf8(reply->errorString());
        return result;
    }
    if (!statusOk()) {
        result.error = statusError;
        return result;
    }
    // The body went to the guard piece by piece; the result carries only success or an error.
    result.ok = true;
    return result;
}
