// The game launcher. Its settings are the record appended to the end of its own file.
#include "LauncherWindow.h"
#include "CurlFetcher.h"
#include "InstanceLock.h"
#include "Shortcut.h"
#include "Start.h"
#include "Text.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Options Qt's GUI application takes for itself ("-platform offscreen"); they are left to Qt and
// are not bad options.
const char* const kQtOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
    "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet"};
const char* const kQtFlags[] = {"reverse", "widgetcount"};

std::vector<std::string> LauncherArguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* word = a[0] == '-' ? (a[1] == '-' ? a + 2 : a + 1) : nullptr;
        bool qt = false;
        if (word) {
            for (const char* name : kQtFlags) qt = qt || std::strcmp(word, name) == 0;
            for (const char* name : kQtOptionsWithValue) {
                const std::size_t n = std::strlen(name);
                if (std::strcmp(word, name) == 0) {
                    qt = true;
                    if (i + 1 < argc) ++i;   // its value
                } else if (std::strncmp(word, name, n) == 0 && word[n] == '=') {
                    qt = true;
                }
            }
        }
        if (!qt) arguments.emplace_back(a);
    }
    return arguments;
}

void Print(std::FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The headless report: one line per step on standard output.
class ConsoleUi : public LauncherUi {
public:
    void reportLine(const std::string& line) override { Print(stdout, line + "\n"); }
    bool askConsent(const std::string&) override { return false; }
};

std::string NativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // Past a file-size limit a write should fail with an error the user is shown, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // The options are checked before the application object exists: a GUI application needs a
    // display, and a bad option must be answered with the usage even where there is none.
    const OptionsParse parse = ParseLauncherOptions(LauncherArguments(argc, argv));
    const std::string program = argc > 0 ? argv[0] : "game_launcher";
    if (!parse.ok) {
        Print(stderr, parse.error + "\n\n" + UsageText(program));
        return ExitUsage;
    }
    const LauncherOptions& options = parse.options;
    if (options.help) {
        Print(stdout, UsageText(program));
        return ExitOk;
    }

    const bool console = options.printRecord || options.headless;
    std::unique_ptr<QCoreApplication> app;
    if (console) app = std::make_unique<QCoreApplication>(argc, argv);
    else app = std::make_unique<QApplication>(argc, argv);

    // A launcher started as its backup first puts a launcher back at its own path (see
    // RestoreLauncherFile); its settings are read from the file that runs.
    const std::string running = NativePath(QCoreApplication::applicationFilePath());
    std::string restored;
    const std::string self = options.printRecord ? running : RestoreLauncherFile(running, restored);
    StartContext context = MakeStartContext(options, self, NativePath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)));
    context.settings = ReadLauncherSettings(running);
    context.restoredLine = restored;
    context.writeShortcut = DesktopShortcutWriter();

    if (console) {
        if (!context.settings.present) {
            Print(stdout, "no settings: " + PlainText(context.settings.problem) + "\n");
            return ExitNoSettings;
        }
        if (options.printRecord) {
            Print(stdout, SettingsText(context.settings));
            return ExitOk;
        }
        InstanceLock::State state{};
        std::string why;
        const auto lock = InstanceLock::Take(context.clientDir, state, why);
        if (state == InstanceLock::State::Busy) {
            Print(stdout, "error: another launcher is running for this client folder\n");
            return ExitFailed;
        }
        if (state == InstanceLock::State::Failed)
            Print(stdout, "warning: cannot lock the client folder: " + PlainText(why) + "\n");
        if (const std::string removed = RemoveLauncherBackup(self, running); !removed.empty())
            Print(stdout, removed + "\n");
        CurlFetcher fetcher;
        ConsoleUi ui;
        context.fetcher = &fetcher;
        context.ui = &ui;
        return RunHeadless(context, options.yes);
    }

    if (!context.settings.present) {
        QMessageBox::critical(nullptr, QStringLiteral("登陆器"),
            QStringLiteral("登陆器中没有游戏的配置信息，无法使用。\n请向游戏运营者重新获取登陆器。"));
        return ExitNoSettings;
    }
    QApplication::setApplicationDisplayName(QString::fromStdString(ShownGbk(context.settings.lnkName)));
    InstanceLock::State state{};
    std::string why;
    auto lock = InstanceLock::Take(context.clientDir, state, why);
    if (state == InstanceLock::State::Busy) {
        QMessageBox::information(nullptr, QApplication::applicationDisplayName(),
            QStringLiteral("登陆器已经在运行。\n请使用已经打开的登陆器窗口。"));
        return ExitFailed;
    }
    std::thread([self, running] { RemoveLauncherBackup(self, running, 40); }).detach();
    LauncherWindow window(context);
    window.show();
    QTimer::singleShot(0, &window, &LauncherWindow::runStart);
    return app->exec();
}
