// The launcher's window: the servers of the server list by name under their groups, the chosen
// server's notice address and its notice page as text, a button that starts the game client for
// the chosen server, the home page, the update progress and a status line. What it shows comes from the core through the LauncherUi seam.
#pragma once

#include "CurlFetcher.h"
#include "Progress.h"
#include "Start.h"

#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class NoticePanel;
class QProgressBar;
class QPushButton;

class LauncherWindow : public QWidget {
    Q_OBJECT
public:
    // context: settings, paths and timeout; the window supplies the fetcher, the shortcut writer
    // and itself as the LauncherUi.
    LauncherWindow(const StartContext& context, QWidget* parent = nullptr);
    ~LauncherWindow() override;

    // Shortcut, lists and updates, one after another; called once the window is shown.
    void runStart();
    // Runs the failed steps again ("重试").
    void retry();
    // Stops the lists or the update in progress ("取消").
    void cancel();
    // Checks every file the updates put in the client and fetches again what is damaged
    // ("检查并修复客户端"); the result is told in a message.
    void repair();

    // Stand-ins for the modal dialogs, so that a test drives the window without a dialog waiting
    // for a click: when set, they are called instead of the message box.
    std::function<bool(const QString& question)> askConsent;
    std::function<void(const QString& message)> showMessage;
    // Starts the new launcher after an update replaced this one; QProcess::startDetached unless set.
    std::function<bool(const QString& program, const QStringList& arguments)> startLauncher;
    // The arguments the new launcher gets: this launcher's own.
    QStringList relaunchArguments;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Ui;
    friend class Ui;

    void report(const QString& line);
    void onEvent(const LauncherEvent& e);
    void setRunning(bool running);
    void finish(const WindowStart& result);
    void relaunch();
    bool ask(const QString& question);
    void tell(const QString& message, bool warning = true);
    void showServers(const std::vector<ServerChoice>& servers);
    void showProgress(const UpdateProgress& progress);
    void showCheckProgress(const CheckProgress& progress);
    void chooseServer(int row);
    void startGame();
    void openHomePage();
    void openNotice();
    const ServerChoice* chosen() const;

    StartContext context_;
    CurlFetcher fetcher_;
    std::unique_ptr<Ui> ui_;
    std::atomic<bool> cancel_{false};
    std::vector<ServerChoice> servers_;
    int chosen_ = -1;   // index into servers_ of the server chosen last, or -1
    QListWidget* serverList_;
    NoticePanel* noticePanel_;
    QLabel* notice_;
    QLabel* status_;
    QLabel* progressFile_;
    QProgressBar* progress_;
    QPushButton* startButton_;
    QPushButton* homeButton_;
    QPushButton* noticeButton_;
    QPushButton* retryButton_;
    QPushButton* cancelButton_;
    QPushButton* detailsButton_;
    QPushButton* repairButton_;
    QPlainTextEdit* details_;
    QLabel* progressTotal_;
    QProgressBar* progressTotalBar_;
    WindowStart last_;
    QString failure_;   // the last failure's text, shown again once the run ends
    std::optional<LauncherEvent> checked_;   // how the last check ended
    bool running_ = false, updating_ = false;
    SpeedMeter speed_;
};
