#include "LauncherWindow.h"

#include "NoticePanel.h"
#include "PlainMessageBox.h"
#include "ServerList.h"
#include "Shortcut.h"
#include "Text.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString Q(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QLabel* PlainLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Texts from the lists are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The core's view of the window. The core runs on the window's thread here (its fetches keep the
// event loop turning), so every call goes straight to the widgets.
class LauncherWindow::Ui : public LauncherUi {
public:
    explicit Ui(LauncherWindow& window) : w_(window) {}
    void reportLine(const std::string& line) override { w_.report(Q(line)); }
    void progress(const UpdateProgress& p) override { w_.showProgress(p); }
    bool askConsent(const std::string& question) override { return w_.ask(Q(question)); }
    void showServers(const std::vector<ServerChoice>& servers) override { w_.showServers(servers); }
    void tell(const std::string& message, bool warning) override { w_.tell(Q(message), warning); }

private:
    LauncherWindow& w_;
};

LauncherWindow::LauncherWindow(const StartContext& context, QWidget* parent)
    : QWidget(parent), context_(context), fetcher_([] { QCoreApplication::processEvents(); }), ui_(std::make_unique<Ui>(*this))
{
    context_.fetcher = &fetcher_;
    context_.ui = ui_.get();
    context_.cancel = &cancel_;
    if (!context_.writeShortcut) context_.writeShortcut = DesktopShortcutWriter();

    setWindowTitle(Q(ShownGbk(context_.settings.lnkName)));
    serverList_ = new QListWidget(this);
    serverList_->setObjectName(QStringLiteral("serverList"));
    noticePanel_ = new NoticePanel(context_.timeoutSeconds, this);
    notice_ = PlainLabel(this, "notice");
    status_ = PlainLabel(this, "status");
    progressFile_ = PlainLabel(this, "progressFile");
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setVisible(false);
    startButton_ = new QPushButton(QStringLiteral("进入游戏"), this);
    startButton_->setObjectName(QStringLiteral("startButton"));
    startButton_->setEnabled(false);
    homeButton_ = new QPushButton(QStringLiteral("官方主页"), this);
    homeButton_->setObjectName(QStringLiteral("homeButton"));
    homeButton_->setEnabled(false);
    noticeButton_ = new QPushButton(QStringLiteral("查看公告"), this);
    noticeButton_->setObjectName(QStringLiteral("noticeButton"));
    noticeButton_->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(homeButton_);
    buttons->addWidget(noticeButton_);
    buttons->addStretch();
    buttons->addWidget(startButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("选择服务器:"), this));
    auto* servers = new QHBoxLayout;
    servers->addWidget(serverList_, 2);
    servers->addWidget(noticePanel_, 3);
    layout->addLayout(servers, 1);
    layout->addWidget(notice_);
    layout->addLayout(buttons);
    layout->addWidget(progressFile_);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    resize(720, 440);

    connect(serverList_, &QListWidget::currentRowChanged, this, &LauncherWindow::chooseServer);
    connect(serverList_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (ServerIndexOf(item) >= 0) startGame();
    });
    connect(startButton_, &QPushButton::clicked, this, &LauncherWindow::startGame);
    connect(homeButton_, &QPushButton::clicked, this, &LauncherWindow::openHomePage);
    connect(noticeButton_, &QPushButton::clicked, this, &LauncherWindow::openNotice);
}

LauncherWindow::~LauncherWindow() = default;

void LauncherWindow::closeEvent(QCloseEvent* event)
{
    // A fetch in progress gives up at its next tick.
    cancel_ = true;
    QWidget::closeEvent(event);
}

void LauncherWindow::report(const QString& line)
{
    status_->setText(line);
}

bool LauncherWindow::ask(const QString& question)
{
    if (askConsent) return askConsent(question);
    return ShowPlainMessage(this, QMessageBox::Question, windowTitle(), question, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

void LauncherWindow::tell(const QString& message, bool warning)
{
    if (showMessage) showMessage(message);
    else ShowPlainMessage(this, warning ? QMessageBox::Warning : QMessageBox::Information, windowTitle(), message);
}

void LauncherWindow::showServers(const std::vector<ServerChoice>& servers)
{
    servers_ = servers;
    chosen_ = -1;
    noticePanel_->showNotice(nullptr);
    FillServerList(serverList_, servers_);
    chooseServer(serverList_->currentRow());
}

void LauncherWindow::showProgress(const UpdateProgress& p)
{
    progressFile_->setText(QStringLiteral("%1 (%2/%3)").arg(Q(p.file)).arg(p.index).arg(p.count));
    progress_->setVisible(true);
    if (p.total && *p.total > 0) {
        progress_->setRange(0, 1000);
        progress_->setValue(static_cast<int>(std::min<std::uint64_t>(p.done, *p.total) * 1000 / *p.total));
    } else {
        progress_->setRange(0, 0);  // busy: no length announced
    }
}

const ServerChoice* LauncherWindow::chosen() const
{
    return chosen_ >= 0 && chosen_ < static_cast<int>(servers_.size()) ? &servers_[static_cast<std::size_t>(chosen_)] : nullptr;
}

void LauncherWindow::chooseServer(int row)
{
    const int index = ServerIndexOf(serverList_->item(row));
    if (row >= 0 && index < 0) {
        // A heading: nothing is chosen, and the server chosen before stays marked.
        const QSignalBlocker blocker(serverList_);
        int keep = -1;
        for (int r = 0; r < serverList_->count() && chosen_ >= 0; ++r)
            if (ServerIndexOf(serverList_->item(r)) == chosen_) keep = r;
        serverList_->setCurrentRow(keep);
        return;
    }
    const bool changed = index != chosen_;
    chosen_ = index;
    const ServerChoice* server = chosen();
    if (changed) noticePanel_->showNotice(server);
    startButton_->setEnabled(server != nullptr);
    homeButton_->setEnabled(server && server->homeOpens);
    noticeButton_->setEnabled(server && server->noticeOpens);
    notice_->setText(server ? QStringLiteral("公告: %1").arg(Q(server->notice)) : QString());
}

void LauncherWindow::runStart()
{
    const WindowStart result = RunWindowStart(context_);
    progress_->setVisible(false);
    progressFile_->clear();
    if (result.closeWindow) close();
}

void LauncherWindow::startGame()
{
    const ServerChoice* server = chosen();
    if (!server) return;
    const GameStart start = PrepareGameStart(context_, *server);
    if (!start.ok) {
        tell(Q(start.message));
        return;
    }
    QStringList arguments;
    for (const std::string& a : start.arguments) arguments << Q(a);
    const QString program = QFile::decodeName(start.program.c_str());
    if (!QProcess::startDetached(program, arguments, QFile::decodeName(start.workDir.c_str()))) {
        tell(QStringLiteral("无法启动游戏程序:\n%1").arg(program));
        return;
    }
    report(QStringLiteral("已启动: %1 %2").arg(program, arguments.join(QLatin1Char(':'))));
}

void LauncherWindow::openHomePage()
{
    const ServerChoice* server = chosen();
    if (server && server->homeOpens) QDesktopServices::openUrl(QUrl(Q(server->home), QUrl::StrictMode));
}

void LauncherWindow::openNotice()
{
    const ServerChoice* server = chosen();
    if (server && server->noticeOpens) QDesktopServices::openUrl(QUrl(Q(server->notice), QUrl::StrictMode));
}
