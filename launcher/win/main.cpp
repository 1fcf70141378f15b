// The game launcher for Windows. Its settings are the record appended to the end of its own file.
#include "Console.h"
#include "InstanceLock.h"
#include "LauncherWindow.h"
#include "Start.h"
#include "Text.h"
#include "WinHttpFetcher.h"
#include "WinShortcut.h"
#include "WinText.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The headless report: one line per step on standard output.
class ConsoleUi : public LauncherUi {
public:
    // Each report becomes one line on standard output; the newline is added here.
    void reportLine(const std::string& line) override { WriteOutput(OutputStream::Out, line + "\n"); }
    // A headless run has no one to ask, so every consent request is answered no.
    bool askConsent(const std::string&) override { return false; }
};

// Gives the full path of the running executable in UTF-8, or an empty string when Windows cannot
// report it.
std::string OwnPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // The result is the number of characters copied. A result equal to the buffer size means
        // the path was cut short, so the buffer doubles and the call repeats: 260, then 520, then
        // 1040 characters.
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return Utf8Text(path);
        }
        path.resize(path.size() * 2);
    }
}

// Gives the arguments split by Windows' own quoting rules, or an empty list when the command line
// cannot be parsed.
std::vector<std::wstring> CommandLineArguments()
{
    std::vector<std::wstring> arguments;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list) return arguments;
    // Entry 0 is the program itself, so it is skipped.
    for (int i = 1; i < count; ++i) arguments.emplace_back(list[i]);
    // The array from CommandLineToArgvW is one block that the caller must free with LocalFree.
    LocalFree(list);
    return arguments;
}

// Builds the window property name that marks the launcher for one client folder. It comes from
// InstanceKey, so a second launcher for the same folder computes the same name.
std::wstring InstanceProperty(const std::string& clientDir)
{
    return L"GameLauncher-" + WideText(InstanceKey(clientDir));
}

// Brings the window of the launcher that holds the folder to the front.
void ShowFirstLauncher(const std::wstring& property)
{
    struct Search {
        const std::wstring* property;
        HWND found;
    } search{&property, nullptr};
    // Walks the top-level windows until one carries the property. Returning FALSE stops the walk
    // at the first match.
    EnumWindows([](HWND window, LPARAM parameter) -> BOOL {
        auto* s = reinterpret_cast<Search*>(parameter);
        if (GetPropW(window, s->property->c_str()) == nullptr) return TRUE;
        s->found = window;
        return FALSE;
    }, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) return;
    // A minimized window is restored first, because bringing it to the foreground alone would
    // leave it iconic.
    if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
    SetForegroundWindow(search.found);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show)
{
    const std::vector<std::wstring> wide = CommandLineArguments();
    std::vector<std::string> arguments;
    for (const std::wstring& a : wide) arguments.push_back(Utf8Text(a));
    const OptionsParse parse = ParseLauncherOptions(arguments);
    const std::string program = "game_launcher.exe";
    if (!parse.ok) {
        WriteOutput(OutputStream::Err, parse.error + "\n\n" + UsageText(program));
        return ExitUsage;
    }
    const LauncherOptions& options = parse.options;
    if (options.help) {
        WriteOutput(OutputStream::Out, UsageText(program));
        return ExitOk;
    }

    // A launcher started as its backup first puts a launcher back at its own path (see
    // RestoreLauncherFile); its settings are read from the file that runs.
    const std::string running = OwnPath();
    std::string restored;
    // In print-record mode nothing is restored. Otherwise RestoreLauncherFile gives the path to
    // treat as the launcher and fills restored with a line for the report.
    const std::string self = options.printRecord ? running : RestoreLauncherFile(running, restored);
    const bool console = options.printRecord || options.headless;
    // When a desktop folder is given on the command line, the shell is not asked for one.
    StartContext context = MakeStartContext(options, self, options.desktopDir ? std::string() : UserDesktopFolder());
    context.settings = ReadLauncherSettings(running);
    context.restoredLine = restored;
    context.writeShortcut = ShellLinkWriter();

    // Print-record and headless runs share this text-only path and never open a window.
    if (console) {
        if (!context.settings.present) {
            WriteOutput(OutputStream::Out, "no settings: " + PlainText(context.settings.problem) + "\n");
            return ExitNoSettings;
        }
        if (options.printRecord) {
            WriteOutput(OutputStream::Out, SettingsText(context.settings));
            return ExitOk;
        }
        InstanceLock::State state{};
        std::string why;
        // The lock is held in lock until the function returns, so the folder stays locked for the
        // whole RunHeadless call.
        const auto lock = InstanceLock::Take(context.clientDir, state, why);
        if (state == InstanceLock::State::Busy) {
            WriteOutput(OutputStream::Out, "error: another launcher is running for this client folder\n");
            return ExitFailed;
        }
        // Failing to take the lock is only a warning, and the run goes on without it.
        if (state == InstanceLock::State::Failed)
            WriteOutput(OutputStream::Out, "warning: cannot lock the client folder: " + PlainText(why) + "\n");
        if (const std::string removed = RemoveLauncherBackup(self, running); !removed.empty())
            WriteOutput(OutputStream::Out, removed + "\n");
        // The fetcher and the UI live in this scope, so the context's pointers to them are valid
        // only during RunHeadless.
        WinHttpFetcher fetcher;
        ConsoleUi ui;
        context.fetcher = &fetcher;
        context.ui = &ui;
        return RunHeadless(context, options.yes);
    }

    if (!context.settings.present) {
        MessageBoxW(nullptr, L"登陆器中没有游戏的配置信息，无法使用。\n请向游戏运营者重新获取登陆器。", L"登陆器", MB_OK | MB_ICONERROR);
        return ExitNoSettings;
    }
    // This is the same property that ShowFirstLauncher searches for when a second launcher starts.
    const std::wstring property = InstanceProperty(context.clientDir);
    InstanceLock::State state{};
    std::string why;
    auto lock = InstanceLock::Take(context.clientDir, state, why);
    if (state == InstanceLock::State::Busy) {
        ShowFirstLauncher(property);
        MessageBoxW(nullptr, L"登陆器已经在运行。\n请使用已经打开的登陆器窗口。", WideText(ShownGbk(context.settings.lnkName)).c_str(),
            MB_OK | MB_ICONINFORMATION);
        return ExitFailed;
    }
    // The previous launcher may still be ending after it started this one.
    std::thread([self, running] { RemoveLauncherBackup(self, running, 40); }).detach();
    LauncherWindow window(context, wide);
    // The window gets the property and a callback that releases the folder lock early. The
    // callback captures lock by reference, which holds because both live until run returns.
    window.setInstance(property, [&lock] { lock.reset(); });
    return window.run(show);
}
