#include "LauncherWindow.h"

#include "ProcessStart.h"
#include "Text.h"
#include "WinShortcut.h"
#include "WinText.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

namespace {

constexpr wchar_t kWindowClass[] = L"GameLauncherWindow";

enum : UINT {
    MsgReport = WM_APP + 1,    // lParam: std::string* (posted, owned by the message)
    MsgProgress,               // the latest progress waits in the window
    MsgAsk,                    // sent; lParam: const std::string*; result: 1 for yes
    MsgServers,                // sent; lParam: const std::vector<ServerChoice>*
    MsgTell,                   // sent; wParam: warning; lParam: const std::string*
    MsgFinished                // posted; wParam: the window closes (a new launcher took its place)
};

enum : int { IdList = 101, IdNotice, IdNoticeButton, IdHomeButton, IdStartButton, IdProgressFile, IdProgressBar, IdStatus };

} // namespace

// The core's view of the window, called on the worker thread.
class LauncherWindow::Ui : public LauncherUi {
public:
    explicit Ui(LauncherWindow& w) : w_(w) {}
    void reportLine(const std::string& line) override
    {
        auto* text = new std::string(line);
        if (!PostMessageW(w_.window_, MsgReport, 0, reinterpret_cast<LPARAM>(text))) delete text;
    }
    void progress(const UpdateProgress& p) override
    {
        {
            std::lock_guard<std::mutex> lock(w_.progressLock_);
            w_.progress_ = p;
            w_.progressShown_ = false;
        }
        if (!w_.progressPosted_.exchange(true)) PostMessageW(w_.window_, MsgProgress, 0, 0);
    }
    bool askConsent(const std::string& question) override
    {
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

LauncherWindow::LauncherWindow(const StartContext& context, std::vector<std::wstring> arguments)
    : context_(context), arguments_(std::move(arguments)), ui_(std::make_unique<Ui>(*this))
{
    context_.fetcher = &fetcher_;
    context_.ui = ui_.get();
    context_.cancel = &cancel_;
    if (!context_.writeShortcut) context_.writeShortcut = ShellLinkWriter();
    title_ = WideText(ShownGbk(context_.settings.lnkName));
    noticeView_ = std::make_unique<NoticeView>(context_.timeoutSeconds, [this](const std::string& address) { openWebAddress(address); });
}

LauncherWindow::~LauncherWindow()
{
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
    if (font_) DeleteObject(font_);
}

int LauncherWindow::run(int show)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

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

    RECT frame{0, 0, 760, 372};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    window_ = CreateWindowExW(0, kWindowClass, title_.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
        frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (!window_) return ExitFailed;
    createControls();
    ShowWindow(window_, show);
    UpdateWindow(window_);

    workerRunning_ = true;
    worker_ = std::thread([this] {
        const WindowStart result = RunWindowStart(context_);
        PostMessageW(window_, MsgFinished, result.closeWindow ? 1 : 0, 0);
    });

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window_, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (worker_.joinable()) worker_.join();
    if (replaced_ && !startNewLauncher()) {
        MessageBoxW(nullptr, L"无法启动新的登陆器，请手动重新启动。", title_.c_str(), MB_OK | MB_ICONWARNING);
        return ExitFailed;
    }
    return ExitOk;
}

void LauncherWindow::createControls()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id, DWORD exStyle = 0) {
        HWND control = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, window_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        if (font_) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return control;
    };
    // Texts from the lists are shown as they are: SS_NOPREFIX keeps '&' from marking a key.
    make(L"STATIC", L"选择服务器:", SS_NOPREFIX, 12, 10, 416, 20, 0);
    list_ = serverList_.create(window_, IdList, 12, 32, 416, 170, font_);
    notice_ = make(L"STATIC", L"", SS_NOPREFIX | SS_ENDELLIPSIS, 12, 208, 416, 20, IdNotice);
    homeButton_ = make(L"BUTTON", L"官方主页", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 12, 234, 100, 28, IdHomeButton);
    noticeButton_ = make(L"BUTTON", L"查看公告", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 120, 234, 100, 28, IdNoticeButton);
    startButton_ = make(L"BUTTON", L"进入游戏", WS_TABSTOP | BS_DEFPUSHBUTTON | WS_DISABLED, 328, 234, 100, 28, IdStartButton);
    progressFile_ = make(L"STATIC", L"", SS_NOPREFIX | SS_ENDELLIPSIS, 12, 272, 416, 20, IdProgressFile);
    progressBar_ = make(PROGRESS_CLASSW, L"", 0, 12, 296, 416, 18, IdProgressBar);
    SendMessageW(progressBar_, PBM_SETRANGE32, 0, 1000);
    ShowWindow(progressBar_, SW_HIDE);
    status_ = make(L"STATIC", L"", SS_NOPREFIX | SS_ENDELLIPSIS, 12, 322, 416, 40, IdStatus);
    noticeView_->create(window_, 440, 10, 308, 352, font_);
}

LRESULT CALLBACK LauncherWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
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
        std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
        report(*line);
        return 0;
    }
    case MsgProgress:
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
    case MsgFinished:
        finished(wParam != 0);
        return 0;
    case NoticeView::kNoticeMessage:
        noticeView_->received(wParam, lParam);
        return 0;
    case WM_DRAWITEM:
        if (wParam != IdList) return DefWindowProcW(window_, message, wParam, lParam);
        serverList_.draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        if (noticeView_->command(id, code)) return 0;
        if (id == IdList && code == LBN_SELCHANGE) chooseServer();
        else if (id == IdList && code == LBN_DBLCLK && !serverList_.headingUnderCursor()) startGame();
        else if (id == IdStartButton && code == BN_CLICKED) startGame();
        else if (id == IdHomeButton && code == BN_CLICKED) openAddress(true);
        else if (id == IdNoticeButton && code == BN_CLICKED) openAddress(false);
        else if (id == IDOK) startGame();
        return 0;
    }
    case WM_CLOSE:
        // A download in progress gives up at its next tick; the window goes once the worker is done.
        cancel_ = true;
        closing_ = true;
        // The worker may be waiting for an answer in a message box: it gets the box's safe answer.
        if (openBox_) closeMessageBoxes(openBox_);
        if (workerRunning_) ShowWindow(window_, SW_HIDE);
        else DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        noticeView_->stop();
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window_, message, wParam, lParam);
    }
}

void LauncherWindow::closeMessageBoxes(UINT answer)
{
    struct Boxes {
        HWND owner;
        UINT answer;
    } boxes{window_, answer};
    EnumThreadWindows(GetCurrentThreadId(), [](HWND box, LPARAM parameter) -> BOOL {
        const auto* b = reinterpret_cast<const Boxes*>(parameter);
        wchar_t cls[16] = {};
        GetClassNameW(box, cls, 16);
        if (GetWindow(box, GW_OWNER) == b->owner && lstrcmpW(cls, L"#32770") == 0) PostMessageW(box, WM_COMMAND, b->answer, 0);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&boxes));
}

void LauncherWindow::report(const std::string& line)
{
    SetWindowTextW(status_, WideText(line).c_str());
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
    std::string text = p.file + " (" + std::to_string(p.index) + "/" + std::to_string(p.count) + ")";
    int position = 0;
    if (p.total && *p.total > 0) position = static_cast<int>(std::min<std::uint64_t>(p.done, *p.total) * 1000 / *p.total);
    else text += " " + std::to_string(p.done / 1024) + " KiB";
    SetWindowTextW(progressFile_, WideText(text).c_str());
    SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    ShowWindow(progressBar_, SW_SHOW);
}

void LauncherWindow::showServers(const std::vector<ServerChoice>& servers)
{
    servers_ = servers;
    serverList_.fill(servers_);
    noticeShown_ = -1;
    noticeView_->showNotice(nullptr);
    chooseServer();
}

const ServerChoice* LauncherWindow::chosen() const
{
    const int index = serverList_.chosen();
    return index >= 0 && static_cast<std::size_t>(index) < servers_.size() ? &servers_[static_cast<std::size_t>(index)] : nullptr;
}

void LauncherWindow::chooseServer()
{
    const int index = serverList_.selectionChanged();
    const ServerChoice* server = chosen();
    if (index != noticeShown_) {
        noticeShown_ = index;
        noticeView_->showNotice(server);
    }
    EnableWindow(startButton_, server != nullptr);
    EnableWindow(homeButton_, server && server->homeOpens);
    EnableWindow(noticeButton_, server && server->noticeOpens);
    SetWindowTextW(notice_, server ? (L"公告: " + WideText(server->notice)).c_str() : L"");
}

void LauncherWindow::startGame()
{
    const ServerChoice* server = chosen();
    if (!server) return;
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
    report("已启动: " + PlainText(start.program) + " " + server->host + ":" + server->port);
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
    ShellExecuteW(window_, L"open", WideText(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void LauncherWindow::finished(bool closeWindow)
{
    if (worker_.joinable()) worker_.join();
    workerRunning_ = false;
    ShowWindow(progressBar_, SW_HIDE);
    SetWindowTextW(progressFile_, L"");
    if (closeWindow && !closing_) replaced_ = true;
    if (closeWindow || closing_) DestroyWindow(window_);
}

bool LauncherWindow::startNewLauncher()
{
    std::string error;
    return StartProgram(WidePath(context_.selfPath), arguments_, WidePath(FolderOf(context_.selfPath)), error);
}
