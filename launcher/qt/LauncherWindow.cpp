/*
 * The launcher's main window: a server list beside a notice panel, action buttons, progress bars,
 * a status row and a hidden details pane, all driven by the core's start run. The constructor
 * points a StartContext at the window's own fetcher, Ui adapter and cancel flag, so the core
 * reports events, progress and questions back through Ui straight into the widgets on the same
 * thread. runStart, retry and repair each mark the window running, run the core to its end, and
 * hand the outcome to finish, which stores it in last_ and decides what is offered next. cancel_
 * is shared with the core: closing or pressing cancel sets it, and a fetch or check gives up at
 * its next tick.
 */
#include "LauncherWindow.h"

#include "Messages.h"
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
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The core's texts are UTF-8 std::string; passing the size keeps embedded NUL bytes and needs no
// strlen.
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
    // Ui forwards each core callback to the matching window method, turning UTF-8 strings into
    // QStrings.
    explicit Ui(LauncherWindow& window) : w_(window) {}
    void reportLine(const std::string& line) override { w_.report(Q(line)); }
    void event(const LauncherEvent& e) override { w_.onEvent(e); }
    void progress(const UpdateProgress& p) override { w_.showProgress(p); }
    void checkProgress(const CheckProgress& p) override { w_.showCheckProgress(p); }
    bool askConsent(const std::string& question) override { return w_.ask(Q(question)); }
    void showServers(const std::vector<ServerChoice>& servers) override { w_.showServers(servers); }
    void tell(const std::string& message, bool warning) override { w_.tell(Q(message), warning); }

private:
    LauncherWindow& w_;
};

// The fetcher's whileWaiting processes pending events, so the window repaints and its buttons work
// while a fetch waits in its poll loop. context_ is a copy whose fetcher, ui and cancel point at
// members of this window, so the window must outlive every core run started from it.
LauncherWindow::LauncherWindow(const StartContext& context, QWidget* parent)
    : QWidget(parent), context_(context), fetcher_([] { QCoreApplication::processEvents(); }), ui_(std::make_unique<Ui>(*this))
{
    context_.fetcher = &fetcher_;
    context_.ui = ui_.get();
    context_.cancel = &cancel_;
    // A shortcut writer already in the context is kept; only an empty one is replaced by the
    // desktop writer.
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
    // The start, home page and notice buttons stay disabled until chooseServer finds a server that
    // allows them.
    startButton_->setEnabled(false);
    homeButton_ = new QPushButton(QStringLiteral("官方主页"), this);
    homeButton_->setObjectName(QStringLiteral("homeButton"));
    homeButton_->setEnabled(false);
    noticeButton_ = new QPushButton(QStringLiteral("查看公告"), this);
    noticeButton_->setObjectName(QStringLiteral("noticeButton"));
    noticeButton_->setEnabled(false);
    retryButton_ = new QPushButton(QStringLiteral("重试"), this);
    retryButton_->setObjectName(QStringLiteral("retryButton"));
    retryButton_->setVisible(false);
    cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setVisible(false);
    detailsButton_ = new QPushButton(QStringLiteral("详细信息"), this);
    detailsButton_->setObjectName(QStringLiteral("detailsButton"));
    detailsButton_->setCheckable(true);
    repairButton_ = new QPushButton(QStringLiteral("检查并修复客户端"), this);
    repairButton_->setObjectName(QStringLiteral("repairButton"));
    repairButton_->setEnabled(false);
    // The technical lines, for support: shown on request, plain text.
    details_ = new QPlainTextEdit(this);
    details_->setObjectName(QStringLiteral("details"));
    details_->setReadOnly(true);
    // Only the newest 5000 lines are kept, so a long run cannot grow the pane without bound.
    details_->setMaximumBlockCount(5000);
    details_->setVisible(false);
    progressTotal_ = PlainLabel(this, "progressTotal");
    progressTotalBar_ = new QProgressBar(this);
    progressTotalBar_->setObjectName(QStringLiteral("progressTotalBar"));
    // 0 to 1000 is the per-mille scale of RenderProgress's overallPermille.
    progressTotalBar_->setRange(0, 1000);
    progressTotalBar_->setVisible(false);
    // The arguments without the program name, kept so a relaunched launcher gets the same options.
    relaunchArguments = QCoreApplication::arguments().mid(1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(homeButton_);
    buttons->addWidget(noticeButton_);
    buttons->addWidget(repairButton_);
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
    layout->addWidget(progressTotal_);
    layout->addWidget(progressTotalBar_);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(retryButton_);
    statusRow->addWidget(cancelButton_);
    statusRow->addWidget(detailsButton_);
    layout->addLayout(statusRow);
    layout->addWidget(details_);
    resize(760, 460);

    connect(serverList_, &QListWidget::currentRowChanged, this, &LauncherWindow::chooseServer);
    connect(serverList_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // A double-click on a heading row does nothing; on a server it starts the game as the
        // start button would.
        if (ServerIndexOf(item) >= 0) startGame();
    });
    connect(startButton_, &QPushButton::clicked, this, &LauncherWindow::startGame);
    connect(homeButton_, &QPushButton::clicked, this, &LauncherWindow::openHomePage);
    connect(noticeButton_, &QPushButton::clicked, this, &LauncherWindow::openNotice);
    connect(retryButton_, &QPushButton::clicked, this, &LauncherWindow::retry);
    connect(cancelButton_, &QPushButton::clicked, this, &LauncherWindow::cancel);
    connect(repairButton_, &QPushButton::clicked, this, &LauncherWindow::repair);
    connect(detailsButton_, &QPushButton::toggled, details_, &QWidget::setVisible);
}

LauncherWindow::~LauncherWindow() = default;

void LauncherWindow::closeEvent(QCloseEvent* event)
{
    // Closing while updates are applied asks first, unless a cancel was already requested; a
    // refusal ignores the event and the window stays open.
    if (updating_ && !cancel_ && !ask(Q(CloseDuringUpdateQuestion()))) {
        event->ignore();
        return;
    }
    // A fetch in progress gives up at its next tick.
    cancel_ = true;
    QWidget::closeEvent(event);
}

// A line without an event (none today): for the details only.
void LauncherWindow::report(const QString& line)
{
    details_->appendPlainText(line);
}

void LauncherWindow::onEvent(const LauncherEvent& e)
{
    // Every event's line goes to the details pane; an Applying event marks the window as updating
    // until finish or relaunch clears it.
    if (!e.line.empty()) details_->appendPlainText(Q(e.line));
    if (e.kind == EventKind::Applying) updating_ = true;
    // While an update download is connecting no bytes have arrived, so the speed meter restarts,
    // the file bar becomes a busy bar with zero speed, and the method returns before the status
    // line is touched.
    if (e.kind == EventKind::Connecting && e.step == LauncherStep::Update) {
        UpdateProgress waiting;
        waiting.file = e.name;
        waiting.index = e.index;
        waiting.count = e.count;
        speed_.restart();
        const ProgressTexts t = RenderProgress(waiting, 0, true);
        progressFile_->setText(Q(t.file));
        progressTotal_->setText(Q(t.overall));
        progressTotalBar_->setValue(t.overallPermille);
        progressTotalBar_->setVisible(true);
        progress_->setVisible(true);
        progress_->setRange(0, 0);
        return;
    }
    const std::string text = EventText(e);
    if (!text.empty()) status_->setText(Q(text));
    // The failure text is kept so finish can put it back while retry is offered; the last
    // ClientChecked event is kept for repair's closing message.
    if (e.kind == EventKind::Failure) failure_ = Q(text);
    if (e.kind == EventKind::ClientChecked) checked_ = e;
}

bool LauncherWindow::ask(const QString& question)
{
    // When the askConsent, showMessage or startLauncher hooks are set they replace the dialog or
    // the process start.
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
    // The speed meter is fed the bytes done so far; a filePermille below zero means no length was
    // announced.
    speed_.add(p.done);
    const ProgressTexts t = RenderProgress(p, speed_.bytesPerSecond(), false);
    progressFile_->setText(Q(t.file));
    progressTotal_->setText(Q(t.overall));
    progressTotalBar_->setValue(t.overallPermille);
    progressTotalBar_->setVisible(true);
    progress_->setVisible(true);
    if (t.filePermille >= 0) {
        progress_->setRange(0, 1000);
        progress_->setValue(t.filePermille);
    } else {
        progress_->setRange(0, 0);  // busy: no length announced
    }
}

void LauncherWindow::showCheckProgress(const CheckProgress& p)
{
    progressFile_->setText(Q(CheckProgressText(p)));
    progress_->setVisible(true);
    progress_->setRange(0, 1000);
    // By bytes when the total is known, else by files: 3 of 4 files with no byte total gives 750;
    // with neither known the bar shows 0.
    progress_->setValue(p.bytes > 0 ? static_cast<int>(1000 * p.bytesDone / p.bytes)
                                    : p.files > 0 ? static_cast<int>(1000 * p.filesDone / p.files) : 0);
    // The check runs on this thread, as the fetches do: "取消" is pressed between its pieces.
    QCoreApplication::processEvents();
}

const ServerChoice* LauncherWindow::chosen() const
{
    // nullptr when nothing is chosen or the index no longer fits the list, e.g. after showServers
    // gave a shorter one.
    return chosen_ >= 0 && chosen_ < static_cast<int>(servers_.size()) ? &servers_[static_cast<std::size_t>(chosen_)] : nullptr;
}

void LauncherWindow::chooseServer(int row)
{
    const int index = ServerIndexOf(serverList_->item(row));
    // A heading row has a negative index; row -1 (nothing selected) passes on to the code below.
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
    // The notice panel reloads only when the choice changes, so setRunning calling chooseServer
    // again does not reload it.
    if (changed) noticePanel_->showNotice(server);
    // The game starts only once the lists and updates are through.
    startButton_->setEnabled(server != nullptr && !running_);
    homeButton_->setEnabled(server && server->homeOpens);
    noticeButton_->setEnabled(server && server->noticeOpens);
    notice_->setText(server ? QStringLiteral("公告: %1").arg(Q(server->notice)) : QString());
}

void LauncherWindow::runStart()
{
    // The core runs to its end inside this call, its fetches keeping events turning, and finish
    // receives its outcome.
    setRunning(true);
    finish(RunWindowStart(context_));
}

void LauncherWindow::retry()
{
    // A retry starts from a cleared cancel flag and failure text, and only when the last outcome
    // allows one.
    if (running_ || !CanRetry(last_)) return;
    cancel_ = false;
    failure_.clear();
    setRunning(true);
    finish(RetryWindowStart(context_, last_));
}

void LauncherWindow::cancel()
{
    if (!running_) return;
    cancel_ = true;
    cancelButton_->setEnabled(false);
    status_->setText(QStringLiteral("正在取消…"));
}

void LauncherWindow::repair()
{
    if (running_) return;
    cancel_ = false;
    failure_.clear();
    checked_.reset();
    setRunning(true);
    const RepairRun run = RepairClient(context_);
    WindowStart after = last_;
    // A repair that leaves the client whole makes an earlier failed update whole too.
    if (run.whole() && last_.patchesOk) after.updateIncomplete = false;
    // Zeroed so that finish does not ask to repair again: finish can call repair, which ends in
    // finish with this count at 0.
    after.quickCheckDiffers = 0;
    finish(after);
    // A cancelled check says so in the status line; nothing more to tell.
    if (checked_ && !run.cancelled) tell(Q(RepairDoneMessage(*checked_)), !run.whole());
}

void LauncherWindow::setRunning(bool running)
{
    running_ = running;
    // setRunning ends by re-running chooseServer so that the start button follows running_.
    repairButton_->setEnabled(!running);
    retryButton_->setVisible(false);
    cancelButton_->setVisible(running);
    cancelButton_->setEnabled(running);
    chooseServer(serverList_->currentRow());
}

void LauncherWindow::finish(const WindowStart& result)
{
    // updating_ is cleared here, so closing afterwards asks no question.
    last_ = result;
    updating_ = false;
    setRunning(false);
    progress_->setVisible(false);
    progressFile_->clear();
    progressTotal_->clear();
    progressTotalBar_->setVisible(false);
    retryButton_->setVisible(CanRetry(result));
    // What failed stays in sight while "重试" is offered, over the later steps' news.
    if (CanRetry(result) && !failure_.isEmpty()) status_->setText(failure_);
    // A replaced launcher is relaunched and this window closes; the repair question is then
    // skipped.
    if (result.closeWindow) {
        relaunch();
        return;
    }
    if (result.quickCheckDiffers > 0 && ask(Q(RepairQuestion(result.quickCheckDiffers)))) repair();
}

// The new launcher took this one's place: it starts with the same arguments, and this one goes.
void LauncherWindow::relaunch()
{
    // selfPath is a native file name, decoded with Qt's file-name codec.
    const QString program = QFile::decodeName(context_.selfPath.c_str());
    const bool started = startLauncher ? startLauncher(program, relaunchArguments)
                                       : QProcess::startDetached(program, relaunchArguments, QFile::decodeName(FolderOf(context_.selfPath).c_str()));
    if (!started) tell(QStringLiteral("无法启动新的登陆器，请手动重新启动登陆器。"));
    updating_ = false;
    close();
}

void LauncherWindow::startGame()
{
    const ServerChoice* server = chosen();
    if (!server || running_) return;
    // Declining the incomplete-client question leaves the window as it was.
    if (last_.updateIncomplete && !ask(Q(IncompleteClientQuestion()))) return;
    const GameStart start = PrepareGameStart(context_, *server);
    if (!start.ok) {
        tell(Q(start.message));
        return;
    }
    QStringList arguments;
    for (const std::string& a : start.arguments) arguments << Q(a);
    const QString program = QFile::decodeName(start.program.c_str());
    // The game is started detached in the prepared working folder, so it keeps running after the
    // launcher closes.
    if (!QProcess::startDetached(program, arguments, QFile::decodeName(start.workDir.c_str()))) {
        tell(QStringLiteral("无法启动游戏程序:\n%1").arg(program));
        return;
    }
    // The status line shows the program and its arguments joined with ':'.
    status_->setText(QStringLiteral("已启动: %1 %2").arg(program, arguments.join(QLatin1Char(':'))));
}

void LauncherWindow::openHomePage()
{
    const ServerChoice* server = chosen();
    // StrictMode makes an address with invalid characters an invalid QUrl; the link opens only
    // when the server's homeOpens allows it.
    if (server && server->homeOpens) QDesktopServices::openUrl(QUrl(Q(server->home), QUrl::StrictMode));
}

void LauncherWindow::openNotice()
{
    const ServerChoice* server = chosen();
    if (server && server->noticeOpens) QDesktopServices::openUrl(QUrl(Q(server->notice), QUrl::StrictMode));
}
