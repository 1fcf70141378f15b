/*
 * Builds the notice panel: a read-only text area above a link label and list that stay hidden
 * until a page has links, plus a NoticeLoader whose callback posts each result back to the panel.
 * showNotice clears the links, asks the loader for the server's notice and keeps the returned
 * ticket. shown applies a result only when its ticket matches the latest one, so a slower answer
 * for a server chosen earlier is dropped. addresses_ runs row for row with the list items, and
 * openLink uses the activated row to pick the address to open.
 */
#include "NoticePanel.h"

#include "CurlFetcher.h"
#include "util/ListFiles.h"

#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString Q(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

NoticePanel::NoticePanel(double timeoutSeconds, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("noticePanel"));
    // A QPlainTextEdit shows text only: no markup, no image, nothing fetched.
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("noticeText"));
    text_->setReadOnly(true);
    text_->setUndoRedoEnabled(false);
    linksLabel_ = new QLabel(QStringLiteral("公告中的链接（双击在浏览器中打开）:"), this);
    linksLabel_->setTextFormat(Qt::PlainText);
    links_ = new QListWidget(this);
    links_->setObjectName(QStringLiteral("noticeLinks"));
    linksLabel_->setVisible(false);
    links_->setVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_, 3);
    layout->addWidget(linksLabel_);
    layout->addWidget(links_, 1);
    connect(links_, &QListWidget::itemActivated, this, &NoticePanel::openLink);

    // The loader's own fetcher: the window's is busy with the lists meanwhile.
    loader_ = std::make_unique<NoticeLoader>([] { return std::make_unique<CurlFetcher>(); }, timeoutSeconds,
        [this](std::uint64_t ticket, const NoticeResult& result) {
            // The queued invocation runs shown on the panel's own thread, where its widgets may be
            // touched, whichever thread the loader calls back on.
            QMetaObject::invokeMethod(this, [this, ticket, result] { shown(ticket, result); }, Qt::QueuedConnection);
        });
}

NoticePanel::~NoticePanel()
{
    // No delivery after this; one already posted is discarded with the object.
    loader_->stop();
}

void NoticePanel::showNotice(const ServerChoice* server)
{
    addresses_.clear();
    links_->clear();
    linksLabel_->setVisible(false);
    links_->setVisible(false);
    if (!server) {
        // Bumping the ticket makes any answer still on its way for the previous server fail the
        // check in shown, so it cannot refill the cleared panel.
        ++ticket_;
        text_->clear();
        return;
    }
    text_->setPlainText(QStringLiteral("公告加载中…"));
    ticket_ = loader_->load(server->notice);
}

void NoticePanel::shown(std::uint64_t ticket, const NoticeResult& result)
{
    // For example, after a third choice ticket_ is 3, and a late result carrying ticket 2 returns
    // here untouched.
    if (ticket != ticket_) return;
    if (!result.ok) {
        text_->setPlainText(Q(result.message));
        return;
    }
    text_->setPlainText(result.page.text.empty() ? QStringLiteral("（公告页没有文字）") : Q(result.page.text));
    // Each address is appended together with its item, so row i of the list always matches
    // addresses_[i].
    for (const HtmlLink& link : result.page.links) {
        addresses_.push_back(link.address);
        // Item views draw their text as it is, never as markup.
        new QListWidgetItem(Q(link.text) + QStringLiteral("  ") + Q(link.address), links_);
    }
    linksLabel_->setVisible(!addresses_.empty());
    links_->setVisible(!addresses_.empty());
}

void NoticePanel::openLink(QListWidgetItem* item)
{
    const int row = links_->row(item);
    // Rejects -1 for an item not in the list and any row past the stored addresses.
    if (row < 0 || row >= static_cast<int>(addresses_.size())) return;
    const std::string& address = addresses_[static_cast<std::size_t>(row)];
    // Only http and https reach the desktop, whatever the page held.
    if (!IsWebAddress(address)) return;
    const QUrl url(Q(address), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) QDesktopServices::openUrl(url);
}
