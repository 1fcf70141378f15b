/*
 * Builds the launcher's server window and drives its start sequence: shortcut, server list, patch
 * list and updates in turn, each reporting through one status callback. The list's current row
 * indexes servers_, which the start and home actions read again when used. Questions and messages
 * go through ask and tell, so the askConsent and showMessage hooks can replace the modal boxes.
 */
#include "LauncherWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Server entries hold GBK bytes as std::string; this decodes them for display.
QString Text(const std::string& gbk)
{
    return FromGbk(QByteArray::fromStdString(gbk));
}

} // namespace

LauncherWindow::LauncherWindow(const LauncherSettings& settings, const StartOptions& options, QWidget* parent)
    : QWidget(parent), settings_(settings), options_(options)
{
    setWindowTitle(FromGbk(settings.lnkName));
    serverList_ = new QListWidget(this);
    serverList_->setObjectName(QStringLiteral("serverList"));
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("notice"));
    notice_->setOpenExternalLinks(true);
    notice_->setWordWrap(true);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    startButton_ = new QPushButton(QStringLiteral("进入游戏"), this);
    startButton_->setObjectName(QStringLiteral("startButton"));
    // Both buttons stay disabled until a row is chosen in the list.
    startButton_->setEnabled(false);
    homeButton_ = new QPushButton(QStringLiteral("官方主页"), this);
    homeButton_->setObjectName(QStringLiteral("homeButton"));
    homeButton_->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(homeButton_);
    buttons->addStretch();
    buttons->addWidget(startButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("选择服务器:"), this));
    layout->addWidget(serverList_, 1);
    layout->addWidget(notice_);
    layout->addLayout(buttons);
    layout->addWidget(status_);
    resize(420, 360);

    connect(serverList_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when the list has no current item, and is also checked against servers_ so
        // indexing stays in range.
        const bool chosen = row >= 0 && row < static_cast<int>(servers_.size());
        startButton_->setEnabled(chosen);
        // The home button needs an entry with a home address.
        homeButton_->setEnabled(chosen && !servers_[row].home.empty());
        if (chosen) {
            const QString address = Text(servers_[row].notice);
            // The address is escaped because it is put into HTML twice, as the link target and as
            // the shown text; a quote or & in it would otherwise break the markup.
            notice_->setText(QStringLiteral("公告: <a href=\"%1\">%1</a>").arg(address.toHtmlEscaped()));
        }
    });
    // Double-click and button share startGame, which reads the current row again.
    connect(serverList_, &QListWidget::itemDoubleClicked, this, &LauncherWindow::startGame);
    connect(startButton_, &QPushButton::clicked, this, &LauncherWindow::startGame);
    connect(homeButton_, &QPushButton::clicked, this, &LauncherWindow::openHomePage);
}

void LauncherWindow::report(const QString& line)
{
    status_->setText(line);
}

bool LauncherWindow::ask(const QString& question)
{
    // The hook, when set, answers instead of the box; from the box only Yes counts as consent.
    if (askConsent) return askConsent(question);
    return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
}

void LauncherWindow::tell(const QString& message, bool warning)
{
    // The hook receives the message without the warning flag.
    if (showMessage) showMessage(message);
    else if (warning) QMessageBox::warning(this, windowTitle(), message);
    else QMessageBox::information(this, windowTitle(), message);
}

void LauncherWindow::runStart()
{
    // The status line ends with a summary; a message to the player names what went wrong.
    QString lastError;
    // lastError keeps the last line that begins with "error: ", so the message to the player can
    // name it.
    const ReportLine reportLine = [&](const QString& line) {
        if (line.startsWith(QLatin1String("error: "))) lastError = line;
        report(line);
    };
    // The shortcut step's outcome is not checked; the lists are loaded either way.
    MakeShortcut(settings_, options_, reportLine);

    const ServerListStep servers = LoadServerList(settings_, options_, network_, reportLine);
    // servers_ is filled before the rows are added, so every row index already has its entry in
    // servers_.
    servers_ = servers.servers;
    for (const ServerEntry& s : servers_) {
        auto* item = new QListWidgetItem(QStringLiteral("%1    %2").arg(Text(s.name), Text(s.notice)), serverList_);
        item->setToolTip(Text(s.notice));
    }
    // Rows are added from whatever the step returned before a failure is told.
    if (!servers.ok) tell(QStringLiteral("无法获取服务器列表。\n%1").arg(lastError));

    const PatchListStep patches = LoadPatchList(settings_, options_, network_, reportLine);
    // A failed or empty patch list ends the sequence quietly; any failure is already on the status
    // line.
    if (!patches.ok || patches.entries.empty()) return;
    // With 3 entries the question reads "发现 3 个更新文件，是否现在更新？".
    if (!ask(QStringLiteral("发现 %1 个更新文件，是否现在更新？").arg(patches.entries.size()))) {
        report(QStringLiteral("未更新"));
        return;
    }
    UpdateContext context;
    context.clientDir = options_.clientDir;
    context.selfPath = options_.selfPath;
    context.network = &network_;
    context.fetch = options_.fetch;
    // Cleared so an update failure does not repeat an error left by the list steps.
    lastError.clear();
    const UpdateRun run = ApplyUpdates(patches.entries, context, reportLine);
    if (run.outcome == UpdateOutcome::Failed) {
        tell(QStringLiteral("更新失败。\n%1").arg(lastError));
    } else if (run.outcome == UpdateOutcome::LauncherReplaced) {
        tell(QStringLiteral("登陆器已更新，请重新启动登陆器。"), false);
        // After the launcher itself was replaced the window closes once the player has been told
        // to restart.
        close();
    } else {
        report(QStringLiteral("更新完成: %1 个文件").arg(run.applied));
    }
}

void LauncherWindow::startGame()
{
    const int row = serverList_->currentRow();
    if (row < 0 || row >= static_cast<int>(servers_.size())) return;
    const ServerEntry& server = servers_[row];
    // The client program is clientFileName decoded from GBK, taken relative to the client folder.
    const QString program = QDir(options_.clientDir).filePath(FromGbk(settings_.clientFileName));
    // An empty name is refused outright, as filePath would otherwise yield the client folder
    // itself.
    if (settings_.clientFileName.isEmpty() || !QFileInfo(program).isFile()) {
        tell(QStringLiteral("找不到游戏程序:\n%1").arg(program));
        return;
    }
    // The game gets the server's address and port as its two arguments, runs in the client folder
    // and is detached from the launcher.
    if (!QProcess::startDetached(program, {Text(server.ip), Text(server.port)}, options_.clientDir)) {
        tell(QStringLiteral("无法启动游戏程序:\n%1").arg(program));
        return;
    }
    report(QStringLiteral("已启动: %1 %2:%3").arg(program, Text(server.ip), Text(server.port)));
}

void LauncherWindow::openHomePage()
{
    const int row = serverList_->currentRow();
    if (row < 0 || row >= static_cast<int>(servers_.size())) return;
    // The home address is decoded from GBK and given to the system's browser as a URL.
    QDesktopServices::openUrl(QUrl(Text(servers_[row].home)));
}
