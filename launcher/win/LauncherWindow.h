// The Windows launcher's window, built from the common controls. The start (shortcut, lists,
// updates) runs on a worker thread; every call of the core reaches the window through messages to
// the window's own thread, so the window stays responsive and is only touched from there.
#pragma once

#include "DpiLayout.h"
#include "Progress.h"
#include "NoticeView.h"
#include "ServerListBox.h"
#include "Start.h"
#include "WinHttpFetcher.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

class LauncherWindow {
public:
    // arguments: the launcher's own arguments, handed on to a new launcher that replaced it.
    LauncherWindow(const StartContext& context, std::vector<std::wstring> arguments);
    ~LauncherWindow();
    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;

    // Shows the window, runs the start and the message loop until the window is closed; returns
    // the exit code.
    int run(int show);

    // The window carries a property of this name, by which a second launcher of the same client
    // folder finds it; release runs just before a new launcher that replaced this one is started,
    // so that it can take the folder's lock.
    void setInstance(std::wstring property, std::function<void()> release);

private:
    class Ui;
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    void closeMessageBoxes(UINT answer);
    void report(const std::string& line);
    void onEvent(const LauncherEvent& e);
    void startWorker(bool retry);
    // "检查并修复客户端": the check and repair on the worker thread.
    void startRepair();
    void repaired(const RepairRun& run);
    void showCheckProgress();
    void retry();
    void cancel();
    void toggleDetails();
    bool askQuestion(const std::string& question);
    void showProgress();
    void showServers(const std::vector<ServerChoice>& servers);
    void chooseServer();
    void startGame();
    void openAddress(bool home);
    void openWebAddress(const std::string& address);
    void finished(const WindowStart& result);
    bool startNewLauncher();
    const ServerChoice* chosen() const;

    StartContext context_;
    std::vector<std::wstring> arguments_;
    WinHttpFetcher fetcher_;
    std::unique_ptr<Ui> ui_;
    std::atomic<bool> cancel_{false};
    std::thread worker_;
    bool workerRunning_ = false, closing_ = false, replaced_ = false, updating_ = false, detailsShown_ = false;
    WindowStart last_;
    std::string failure_;   // the last failure's text, shown again once the run ends
    SpeedMeter speed_;
    UINT openBox_ = 0;   // the answer that closes the message box now open (IDNO, IDOK), or 0
    std::vector<ServerChoice> servers_;
    ServerListBox serverList_;
    std::unique_ptr<NoticeView> noticeView_;
    int noticeShown_ = -1;   // the server whose notice the view shows, or -1
    std::wstring title_;
    std::wstring instanceProperty_;
    std::function<void()> releaseInstance_;

    // The latest progress, handed from the worker; one message at a time is on its way.
    std::mutex progressLock_;
    UpdateProgress progress_;
    bool progressShown_ = true;
    std::atomic<bool> progressPosted_{false};
    CheckProgress checkProgress_;   // the same for the check of the client
    bool checkProgressShown_ = true;
    std::atomic<bool> checkProgressPosted_{false};
    std::optional<LauncherEvent> checked_;   // how the last check ended

    HWND window_ = nullptr, list_ = nullptr, notice_ = nullptr, noticeButton_ = nullptr, homeButton_ = nullptr,
         startButton_ = nullptr, progressFile_ = nullptr, progressBar_ = nullptr, status_ = nullptr, progressTotal_ = nullptr,
         progressTotalBar_ = nullptr, retryButton_ = nullptr, cancelButton_ = nullptr, detailsButton_ = nullptr, details_ = nullptr,
         repairButton_ = nullptr;
    DpiLayout layout_;
};
