/*
 * Runs the launcher's main window. One UI thread owns every control, while a worker thread runs
 * the core's start, retry or repair steps. The worker reaches the window only through Ui. Reports,
 * events and results are posted as heap copies that the handler frees. Progress is stored under a
 * lock and announced by at most one queued message. Questions and notices are sent, so the worker
 * waits for the answer. finished and repaired take a worker's result, join the thread, update the
 * controls and may destroy the window. run then starts a replacement launcher when a result asked
 * for one.
 */
#include "LauncherWindow.h"

#include "CommonControls.h"
#include "Messages.h"
#include "ProcessStart.h"
#include "Text.h"
#include "WinShortcut.h"
#include "WinText.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

namespace {

constexpr wchar_t kWindowClass[] = L"GameLauncherWindow";

// Values start above WM_APP so they cannot collide with system messages; posted messages own a
// heap object, while sent ones point into the worker's stack, which stays valid because
// SendMessageW blocks until the handler returns.
enum : UINT {
    MsgReport = WM_APP + 1,    // lParam: std::string* (posted, owned by the message)
    MsgProgress,               // the latest progress waits in the window
    MsgAsk,                    // sent; lParam: const std::string*; result: 1 for yes
    MsgServers,                // sent; lParam: const std::vector<ServerChoice>*
    MsgTell,                   // sent; wParam: warning; lParam: const std::string*
    MsgFinished,               // posted; lParam: WindowStart* (owned by the message)
    MsgEvent,                  // posted; lParam: LauncherEvent* (owned by the message)
    MsgCheckProgress,          // the latest progress of the check waits in the window
    MsgRepaired                // posted; lParam: RepairRun* (owned by the message)
};

// WM_COMMAND and WM_DRAWITEM dispatch on these control ids.
enum : int { IdList = 101, IdNotice, IdNoticeButton, IdHomeButton, IdStartButton, IdProgressFile, IdProgressBar, IdStatus,
    IdProgressTotal, IdProgressTotalBar, IdRetryButton, IdCancelButton, IdDetailsButton, IdDetails, IdRepairButton };

} // namespace

// The core's view of the window, called on the worker thread.
class LauncherWindow::Ui : public LauncherUi {
public:
    explicit Ui(LauncherWindow& w) : w_(w) {}
    void reportLine(const std::string& line) override
    {
        auto* text = new std::string(line);
        // When posting fails, the message never reaches a handler, so the copy is freed here
        // instead.
        if (!PostMessageW(w_.window_, MsgReport, 0, reinterpret_cast<LPARAM>(text))) delete text;
    }
    void event(const LauncherEvent& e) override
    {
        auto* copy = new LauncherEvent(e);
        if (!PostMessageW(w_.window_, MsgEvent, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
    }
    void progress(const UpdateProgress& p) override
    {
        {
            std::lock_guard<std::mutex> lock(w_.progressLock_);
            // Only the newest progress is kept; a value not yet shown is simply overwritten.
            w_.progress_ = p;
            w_.progressShown_ = false;
        }
        // exchange lets at most one MsgProgress wait in the queue: a hundred updates between two
        // UI turns yield one message, which shows the latest value.
        if (!w_.progressPosted_.exchange(true)) PostMessageW(w_.window_, MsgProgress, 0, 0);
    }
    void checkProgress(const CheckProgress& p) override
    {
        {
            std::lock_guard<std::mutex> lock(w_.progressLock_);
            w_.checkProgress_ = p;
            w_.checkProgressShown_ = false;
        }
        if (!w_.checkProgressPosted_.exchange(true)) PostMessageW(w_.window_, MsgCheckProgress, 0, 0);
    }
    bool askConsent(const std::string& question) override
    {
        // The worker blocks until the UI thread answers, so question stays alive; only a result of
        // 1 means yes.
        return SendMessageW(w_.window_, MsgAsk, 0, reinterpret_cast<LPARAM>(&question)) == 1;
    }
    void showServers(const std::vector<ServerChoice>& servers) override
    {
        SendMessageW(w_.window_, MsgServers, 0, reinterpret_cast<LPARAM>(&servers));
    }
    void tell(const std::string& message, bool warning) override
    {
        SendMessageW(w_.window_, MsgTell, warning ? 1 : 0, reinterpret_cast<LPARAM>(&message));
    }

private:
    LauncherWindow& w_;
};

// The context's fetcher, ui and cancel pointers are set to members before any worker is started,
// because the worker reads context_.
LauncherWindow::LauncherWindow(const StartContext& context, std::vector<std::wstring> arguments)
    : context_(context), arguments_(std::move(arguments)), ui_(std::make_unique<Ui>(*this))
{
    context_.fetcher = &fetcher_;
    context_.ui = ui_.get();
    context_.cancel = &cancel_;
    // A writer supplied by the caller is kept; only an empty one gets the shell-link writer.
    if (!context_.writeShortcut) context_.writeShortcut = ShellLinkWriter();
    title_ = WideText(ShownGbk(context_.settings.lnkName));
    noticeView_ = std::make_unique<NoticeView>(context_.timeoutSeconds, [this](const std::string& address) { openWebAddress(address); });
}

LauncherWindow::~LauncherWindow()
{
    // cancel_ is set before the join so a running worker can stop early instead of finishing its
    // work.
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

int LauncherWindow::run(int show)
{
    // The result is ignored; the window is created either way.
    CommonControls::Init(ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));   // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // this travels as the creation parameter, and Procedure stores it at WM_NCCREATE before handle
    // receives anything.
    window_ = CreateWindowExW(0, kWindowClass, title_.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr,
        instance, this);
    if (!window_) return ExitFailed;
    // The client area is 760 x 410 units, wide enough for the notice view that createControls
    // places at x 440, 308 units wide.
    layout_.attach(window_, 760, 410);
    // The property named by setInstance is set to 1 for the window's lifetime and removed at
    // WM_DESTROY.
    if (!instanceProperty_.empty()) SetPropW(window_, instanceProperty_.c_str(), reinterpret_cast<HANDLE>(1));
    createControls();
    ShowWindow(window_, show);
    UpdateWindow(window_);

    // Started only once the controls exist, because the worker's events and results update them.
    startWorker(false);

    MSG message;
    // GetMessageW returns -1 on error and 0 on WM_QUIT; > 0 ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // IsDialogMessageW gives Tab navigation and turns Enter into WM_COMMAND IDOK, which handle
        // treats as starting the game.
        if (IsDialogMessageW(window_, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // A worker still running after the window is destroyed is waited for here.
    if (worker_.joinable()) worker_.join();
    // The instance is released before the new launcher is started.
    if (replaced_ && releaseInstance_) releaseInstance_();
    if (replaced_ && !startNewLauncher()) {
        MessageBoxW(nullptr, L"无法启动新的登陆器，请手动重新启动。", title_.c_str(), MB_OK | MB_ICONWARNING);
        return ExitFailed;
    }
    return ExitOk;
}

// Takes effect only when called before run, which sets the property.
void LauncherWindow::setInstance(std::wstring property, std::function<void()> release)
{
    instanceProperty_ = std::move(property);
    releaseInstance_ = std::move(release);
}

void LauncherWindow::createControls()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Positions in 96-DPI units; the layout scales them to the window's DPI.
    const auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id, DWORD exStyle = 0) {
        // Created with zero size; place sets the scaled position and the font.
        HWND control = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        return layout_.place(control, x, y, w, h);
    };
    // Texts from the lists are shown as they are: SS_NOPREFIX keeps '&' from marking a key.
    make(L"STATIC", L"选择服务器:", SS_NOPREFIX, 12, 10, 416, 20, 0);
    // The list's window is created at its own position, and place then records that rectangle so
    // DPI changes move it too.
    list_ = layout_.place(serverList_.create(window_, IdList, 12, 32, 416, 170, layout_.font()), 12, 32, 416, 170);
    notice_ = make(L"STATIC", L"", SS_NOPREFIX | SS_ENDELLIPSIS, 12, 208, 416, 20, IdNotice);
    homeButton_ = make(L"BUTTON", L"官方主页", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 12, 234, 100, 28, IdHomeButton);
    noticeButton_ = make(L"BUTTON", L"查看公告", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 120, 234, 100, 28, IdNoticeButton);
    repairButton_ = make(L"BUTTON", L"检查并修复客户端", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 224, 234, 100, 28, IdRepairButton);
    startButton_ = make(L"BUTTON", L"进入游戏", WS_TABSTOP | BS_DEFPUSHBUTTON | WS_DISABLED, 328, 234, 100, 28, IdStartButton);
    progressFile_ = make(L"STATIC", L"", SS_NOPREFIX | SS_ENDELLIPSIS, 12, 270, 416, 20, IdProgressFile);
    progressBar_ = make(PROGRESS_CLASSW, L"", 0, 12, 292, 416, 16, IdProgressBar);
    // The range 0 to 1000 makes every position a permille value.
    SendMessageW(progressBar_, PBM_SETRANGE32, 0, 1000);
    ShowWindow(progressBar_, SW_HIDE);
    progressTotal_ = make(L"STATIC", L"", SS_NOPREFIX | SS_ENDELLIPSIS, 12, 312, 416, 20, IdProgressTotal);
    progressTotalBar_ = make(PROGRESS_CLASSW, L"", 0, 12, 334, 416, 16, IdProgressTotalBar);
    SendMessageW(progressTotalBar_, PBM_SETRANGE32, 0, 1000);
    ShowWindow(progressTotalBar_, SW_HIDE);
    status_ = make(L"STATIC", L"", SS_NOPREFIX, 12, 356, 220, 48, IdStatus);
    retryButton_ = make(L"BUTTON", L"重试", WS_TABSTOP | BS_PUSHBUTTON, 236, 360, 60, 28, IdRetryButton);
    ShowWindow(retryButton_, SW_HIDE);
    cancelButton_ = make(L"BUTTON", L"取消", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 300, 360, 60, 28, IdCancelButton);
    detailsButton_ = make(L"BUTTON", L"详细信息", WS_TABSTOP | BS_PUSHBUTTON, 364, 360, 64, 28, IdDetailsButton);
    // The technical lines, for support: shown in place of the server list on request.
    details_ = make(L"EDIT", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, 12, 32, 416, 170, IdDetails, WS_EX_CLIENTEDGE);
    // Raises the edit's text limit to 1<<20 characters so long reports are not cut at the default
    // limit.
    SendMessageW(details_, EM_SETLIMITTEXT, 1 << 20, 0);
    ShowWindow(details_, SW_HIDE);
    // The notice view's controls go through the same layout, so they rescale with the rest.
    noticeView_->create(window_, 440, 10, 308, 392,
        [this](HWND control, int x, int y, int w, int h) { return layout_.place(control, x, y, w, h); });
}

void LauncherWindow::startWorker(bool retry)
{
    // Set before chooseServer so the start button is disabled while the worker runs.
    workerRunning_ = true;
    EnableWindow(repairButton_, FALSE);
    updating_ = false;
    ShowWindow(retryButton_, SW_HIDE);
    EnableWindow(cancelButton_, TRUE);
    chooseServer();
    // last_ is copied on the UI thread and captured by value, so the worker never reads it while
    // finished changes it.
    const WindowStart previous = last_;
    // worker_ must be empty or joined here, because assigning to a joinable std::thread calls
    // std::terminate; retry and startRepair join it first.
    worker_ = std::thread([this, retry, previous] {
        auto* result = new WindowStart(retry ? RetryWindowStart(context_, previous) : RunWindowStart(context_));
        if (!PostMessageW(window_, MsgFinished, 0, reinterpret_cast<LPARAM>(result))) delete result;
    });
}

void LauncherWindow::startRepair()
{
    if (workerRunning_ || closing_) return;
    if (worker_.joinable()) worker_.join();
    cancel_ = false;
    failure_.clear();
    // Cleared so that only this run's ClientChecked event produces the summary box below.
    checked_.reset();
    workerRunning_ = true;
    updating_ = false;
    ShowWindow(retryButton_, SW_HIDE);
    EnableWindow(cancelButton_, TRUE);
    EnableWindow(repairButton_, FALSE);
    chooseServer();
    worker_ = std::thread([this] {
        auto* run = new RepairRun(RepairClient(context_));
        if (!PostMessageW(window_, MsgRepaired, 0, reinterpret_cast<LPARAM>(run))) delete run;
    });
}

void LauncherWindow::repaired(const RepairRun& run)
{
    // The repair changes only the incomplete flag of the last start's result; everything else
    // about the servers and update stays.
    WindowStart after = last_;
    // A repair that leaves the client whole makes an earlier failed update whole too.
    if (run.whole() && last_.patchesOk) after.updateIncomplete = false;
    // Zeroed so that finished does not offer the same repair again.
    after.quickCheckDiffers = 0;
    finished(after);
    // A cancelled check says so in the status line; nothing more to tell.
    if (checked_ && !run.cancelled && !closing_) {
        // openBox_ tells WM_CLOSE which answer to post to this box.
        openBox_ = IDOK;
        MessageBoxW(window_, WideText(RepairDoneMessage(*checked_)).c_str(), title_.c_str(),
            MB_OK | (run.whole() ? MB_ICONINFORMATION : MB_ICONWARNING));
        openBox_ = 0;
    }
}

void LauncherWindow::showCheckProgress()
{
    CheckProgress p;
    {
        std::lock_guard<std::mutex> lock(progressLock_);
        // A value already shown by an earlier message is not drawn again.
        if (checkProgressShown_) return;
        p = checkProgress_;
        checkProgressShown_ = true;
    }
    SetWindowTextW(progressFile_, WideText(CheckProgressText(p)).c_str());
    // Bytes are used when their total is known, then files, else 0: 300 of 1200 bytes gives 250.
    const std::uint64_t permille = p.bytes > 0 ? 1000 * p.bytesDone / p.bytes : p.files > 0 ? 1000 * p.filesDone / p.files : 0;
    SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(permille), 0);
    ShowWindow(progressBar_, SW_SHOW);
}

void LauncherWindow::retry()
{
    // Ignored while a worker runs, while closing, or when the last result allows no retry.
    if (workerRunning_ || closing_ || !CanRetry(last_)) return;
    if (worker_.joinable()) worker_.join();
    cancel_ = false;
    failure_.clear();
    startWorker(true);
}

void LauncherWindow::cancel()
{
    // Has no effect while no worker runs.
    if (!workerRunning_) return;
    cancel_ = true;
    EnableWindow(cancelButton_, FALSE);
    // The worker stops at its own pace; the disabled button keeps the request to a single one.
    SetWindowTextW(status_, L"正在取消…");
}

void LauncherWindow::toggleDetails()
{
    detailsShown_ = !detailsShown_;
    ShowWindow(details_, detailsShown_ ? SW_SHOW : SW_HIDE);
    // The details edit and the server list share one rectangle, so exactly one of them is visible.
    ShowWindow(list_, detailsShown_ ? SW_HIDE : SW_SHOW);
}

bool LauncherWindow::askQuestion(const std::string& question)
{
    // IDNO is the answer WM_CLOSE posts when this box is still open.
    openBox_ = IDNO;
    const int answer = MessageBoxW(window_, WideText(question).c_str(), title_.c_str(), MB_YESNO | MB_ICONQUESTION);
    openBox_ = 0;
    return answer == IDYES;
}

void LauncherWindow::onEvent(const LauncherEvent& e)
{
    if (!e.line.empty()) report(e.line);
    if (e.kind == EventKind::Applying) updating_ = true;
    // Connecting to an update restarts the speed measure and shows zero progress for the file
    // before any bytes arrive; the return leaves the status line as it was.
    if (e.kind == EventKind::Connecting && e.step == LauncherStep::Update) {
        UpdateProgress waiting;
        waiting.file = e.name;
        waiting.index = e.index;
        waiting.count = e.count;
        speed_.restart();
        const ProgressTexts t = RenderProgress(waiting, 0, true);
        SetWindowTextW(progressFile_, WideText(t.file).c_str());
        SetWindowTextW(progressTotal_, WideText(t.overall).c_str());
        SendMessageW(progressBar_, PBM_SETPOS, 0, 0);
        SendMessageW(progressTotalBar_, PBM_SETPOS, static_cast<WPARAM>(t.overallPermille), 0);
        ShowWindow(progressBar_, SW_SHOW);
        ShowWindow(progressTotalBar_, SW_SHOW);
        return;
    }
    const std::string text = EventText(e);
    if (!text.empty()) SetWindowTextW(status_, WideText(text).c_str());
    // Kept so that finished can show it again over later status text while a retry is offered.
    if (e.kind == EventKind::Failure) failure_ = text;
    if (e.kind == EventKind::ClientChecked) checked_ = e;
}

LRESULT CALLBACK LauncherWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Until WM_NCCREATE stores the pointer, GWLP_USERDATA is 0 and messages go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // window_ is set here so handle can use it before CreateWindowExW returns.
        static_cast<LauncherWindow*>(create->lpCreateParams)->window_ = hwnd;
    }
    auto* self = reinterpret_cast<LauncherWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT LauncherWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case MsgReport: {
        // The unique_ptr frees the copy that reportLine allocated.
        std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
        report(*line);
        return 0;
    }
    case MsgProgress:
        // The flag is cleared before the read, so progress stored after it posts a new message and
        // is not lost.
        progressPosted_ = false;
        showProgress();
        return 0;
    case MsgAsk: {
        // A window being closed answers no: nothing more is started.
        if (closing_) return 0;
        openBox_ = IDNO;
        const int answer = MessageBoxW(window_, WideText(*reinterpret_cast<const std::string*>(lParam)).c_str(), title_.c_str(),
            MB_YESNO | MB_ICONQUESTION);
        openBox_ = 0;
        // closing_ is checked again because the window may be closed while the box is open.
        return answer == IDYES && !closing_ ? 1 : 0;
    }
    case MsgServers:
        showServers(*reinterpret_cast<const std::vector<ServerChoice>*>(lParam));
        return 0;
    case MsgTell:
        if (!closing_) {
            openBox_ = IDOK;
            MessageBoxW(window_, WideText(*reinterpret_cast<const std::string*>(lParam)).c_str(), title_.c_str(),
                MB_OK | (wParam ? MB_ICONWARNING : MB_ICONINFORMATION));
            openBox_ = 0;
        }
        return 0;
    case MsgFinished: {
        std::unique_ptr<WindowStart> result(reinterpret_cast<WindowStart*>(lParam));
        finished(*result);
        return 0;
    }
    case MsgEvent: {
        std::unique_ptr<LauncherEvent> e(reinterpret_cast<LauncherEvent*>(lParam));
        onEvent(*e);
        return 0;
    }
    case MsgCheckProgress:
        checkProgressPosted_ = false;
        showCheckProgress();
        return 0;
    case MsgRepaired: {
        std::unique_ptr<RepairRun> run(reinterpret_cast<RepairRun*>(lParam));
        repaired(*run);
        return 0;
    }
    case NoticeView::kNoticeMessage:
        noticeView_->received(wParam, lParam);
        return 0;
    case WM_DRAWITEM:
        // Only the server list is owner-drawn; other items get the default handling.
        if (wParam != IdList) return DefWindowProcW(window_, message, wParam, lParam);
        serverList_.draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        // The notice view gets the first claim on every command.
        if (noticeView_->command(id, code)) return 0;
        if (id == IdList && code == LBN_SELCHANGE) chooseServer();
        else if (id == IdList && code == LBN_DBLCLK && !serverList_.headingUnderCursor()) startGame();
        else if (id == IdStartButton && code == BN_CLICKED) startGame();
        else if (id == IdHomeButton && code == BN_CLICKED) openAddress(true);
        else if (id == IdNoticeButton && code == BN_CLICKED) openAddress(false);
        else if (id == IdRetryButton && code == BN_CLICKED) retry();
        else if (id == IdCancelButton && code == BN_CLICKED) cancel();
        else if (id == IdDetailsButton && code == BN_CLICKED) toggleDetails();
        else if (id == IdRepairButton && code == BN_CLICKED) startRepair();
        else if (id == IDOK) startGame();
        return 0;
    }
    case WM_CLOSE:
        // The question is asked only while updates are being applied; No keeps the window open,
        // and a second close after cancelling skips the question.
        if (updating_ && workerRunning_ && !closing_ && !cancel_ && !askQuestion(CloseDuringUpdateQuestion())) return 0;
        // A download in progress gives up at its next tick; the window goes once the worker is done.
        cancel_ = true;
        closing_ = true;
        // The worker may be waiting for an answer in a message box: it gets the box's safe answer.
        if (openBox_) closeMessageBoxes(openBox_);
        // While a worker runs, the window only hides; finished destroys it because closing_ is
        // set.
        if (workerRunning_) ShowWindow(window_, SW_HIDE);
        else DestroyWindow(window_);
        return 0;
    case WM_DPICHANGED:
        layout_.dpiChanged(wParam, lParam);
        return 0;
    case WM_DESTROY:
        if (!instanceProperty_.empty()) RemovePropW(window_, instanceProperty_.c_str());
        noticeView_->stop();
        // WM_QUIT ends the message loop in run.
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window_, message, wParam, lParam);
    }
}

void LauncherWindow::closeMessageBoxes(UINT answer)
{
    // Each window of this thread owned by the launcher window and with the class name compared
    // below gets WM_COMMAND with the answer id, ending its MessageBoxW with that result.
    struct Boxes {
        HWND owner;
        UINT answer;
    } boxes{window_, answer};
    EnumThreadWindows(GetCurrentThreadId(), [](HWND box, LPARAM parameter) -> BOOL {
        const auto* b = reinterpret_cast<const Boxes*>(parameter);
        // Longer class names are cut to 15 characters and then cannot match.
        wchar_t cls[16] = {};
        GetClassNameW(box, cls, 16);
        if (GetWindow(box, GW_OWNER) == b->owner && lstrcmpW(cls, L"#32770") == 0) PostMessageW(box, WM_COMMAND, b->answer, 0);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&boxes));
}

// The technical lines go to the details, one a line.
void LauncherWindow::report(const std::string& line)
{
    // The multiline edit needs CRLF to break lines.
    const std::wstring text = WideText(line) + L"\r\n";
    const LRESULT end = SendMessageW(details_, WM_GETTEXTLENGTH, 0, 0);
    // Selecting the empty range at the end makes EM_REPLACESEL append; FALSE means no undo entry.
    SendMessageW(details_, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    SendMessageW(details_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void LauncherWindow::showProgress()
{
    UpdateProgress p;
    {
        std::lock_guard<std::mutex> lock(progressLock_);
        if (progressShown_) return;
        p = progress_;
        progressShown_ = true;
    }
    // speed_ is fed the running byte count to measure the rate.
    speed_.add(p.done);
    const ProgressTexts t = RenderProgress(p, speed_.bytesPerSecond(), false);
    SetWindowTextW(progressFile_, WideText(t.file).c_str());
    SetWindowTextW(progressTotal_, WideText(t.overall).c_str());
    // A negative file permille is shown as 0.
    SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(std::max(t.filePermille, 0)), 0);
    SendMessageW(progressTotalBar_, PBM_SETPOS, static_cast<WPARAM>(t.overallPermille), 0);
    ShowWindow(progressBar_, SW_SHOW);
    ShowWindow(progressTotalBar_, SW_SHOW);
}

void LauncherWindow::showServers(const std::vector<ServerChoice>& servers)
{
    servers_ = servers;
    serverList_.fill(servers_);
    // -1 makes chooseServer reload the notice even when the new list's selection has the same
    // index.
    noticeShown_ = -1;
    noticeView_->showNotice(nullptr);
    chooseServer();
}

const ServerChoice* LauncherWindow::chosen() const
{
    const int index = serverList_.chosen();
    // The index is checked against servers_, so a stale selection gives null rather than an
    // out-of-range read.
    return index >= 0 && static_cast<std::size_t>(index) < servers_.size() ? &servers_[static_cast<std::size_t>(index)] : nullptr;
}

void LauncherWindow::chooseServer()
{
    // The notice is reloaded only when the selected index differs from the one last shown.
    const int index = serverList_.selectionChanged();
    const ServerChoice* server = chosen();
    if (index != noticeShown_) {
        noticeShown_ = index;
        noticeView_->showNotice(server);
    }
    // The game starts only once the lists and updates are through.
    EnableWindow(startButton_, server != nullptr && !workerRunning_);
    EnableWindow(homeButton_, server && server->homeOpens);
    EnableWindow(noticeButton_, server && server->noticeOpens);
    SetWindowTextW(notice_, server ? (L"公告: " + WideText(server->notice)).c_str() : L"");
}

void LauncherWindow::startGame()
{
    const ServerChoice* server = chosen();
    if (!server || workerRunning_) return;
    // After an incomplete update, the game starts only when the user agrees.
    if (last_.updateIncomplete && !askQuestion(IncompleteClientQuestion())) return;
    const GameStart start = PrepareGameStart(context_, *server);
    if (!start.ok) {
        MessageBoxW(window_, WideText(start.message).c_str(), title_.c_str(), MB_OK | MB_ICONWARNING);
        return;
    }
    std::vector<std::wstring> arguments;
    for (const std::string& a : start.arguments) arguments.push_back(WideText(a));
    std::string error;
    if (!StartProgram(WidePath(start.program), arguments, WidePath(start.workDir), error)) {
        MessageBoxW(window_, (L"无法启动游戏程序:\n" + WidePath(start.program) + L"\n" + WideText(error)).c_str(), title_.c_str(),
            MB_OK | MB_ICONWARNING);
        return;
    }
    // The status line shows the started program with the server's host and port.
    SetWindowTextW(status_, WideText("已启动: " + PlainText(start.program) + " " + server->host + ":" + server->port).c_str());
}

void LauncherWindow::openAddress(bool home)
{
    const ServerChoice* server = chosen();
    if (!server) return;
    // Only http and https addresses reach the shell, so a list cannot start a program through it.
    if (home ? !server->homeOpens : !server->noticeOpens) return;
    openWebAddress(home ? server->home : server->notice);
}

void LauncherWindow::openWebAddress(const std::string& address)
{
    // The result of ShellExecuteW is ignored; a failure shows nothing.
    ShellExecuteW(window_, L"open", WideText(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void LauncherWindow::finished(const WindowStart& result)
{
    // The worker posts its result as its last act, so the join returns at once.
    if (worker_.joinable()) worker_.join();
    workerRunning_ = false;
    updating_ = false;
    last_ = result;
    ShowWindow(progressBar_, SW_HIDE);
    ShowWindow(progressTotalBar_, SW_HIDE);
    SetWindowTextW(progressFile_, L"");
    SetWindowTextW(progressTotal_, L"");
    EnableWindow(cancelButton_, FALSE);
    // The retry button is never shown while the window is closing.
    ShowWindow(retryButton_, CanRetry(result) && !closing_ ? SW_SHOW : SW_HIDE);
    // What failed stays in sight while "重试" is offered, over the later steps' news.
    if (CanRetry(result) && !failure_.empty()) SetWindowTextW(status_, WideText(failure_).c_str());
    EnableWindow(repairButton_, !closing_);
    chooseServer();
    const bool closeWindow = result.closeWindow;
    // replaced_ is set only when the core asked for the window to close, not when the user closed
    // it.
    if (closeWindow && !closing_) replaced_ = true;
    if (closeWindow || closing_) {
        DestroyWindow(window_);
        return;
    }
    // Reached only when the window stays; a quick check that found differences offers a repair.
    if (result.quickCheckDiffers > 0 && askQuestion(RepairQuestion(result.quickCheckDiffers))) startRepair();
}

bool LauncherWindow::startNewLauncher()
{
    std::string error;
    // The new launcher gets the same arguments and runs in its own folder.
    return StartProgram(WidePath(context_.selfPath), arguments_, WidePath(FolderOf(context_.selfPath)), error);
}
