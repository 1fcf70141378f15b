// The game launcher. Its settings are the record appended to the end of its own file.
#include "LauncherWindow.h"
#include "Start.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char kHelp[] =
    "Reads its settings from the record at the end of its own file, makes a desktop shortcut to\n"
    "itself, fetches the server list and the update list, and applies the updates it has not\n"
    "applied before.\n"
    "\n"
    "Output is UTF-8; the record's GBK texts are converted. --headless prints one line per step:\n"
    "  server kept: <name> <ip>:<port> notice: <address>   server dropped: line N: <reason>\n"
    "  entry to apply: ...   entry dropped: line N: <reason>   applied: <dir><name>\n"
    "  unpacked: <path>   deleted: <dir><name>   launcher replaced: ...   error: <what went wrong>\n"
    "An unreachable server list is reported as \"error: server list unreachable: ...\" followed by\n"
    "\"servers offered: 0\"; the update list is still fetched, and the exit code is 1.\n"
    "\n"
    "Exit codes: 0 done; 1 a list could not be fetched or read, the shortcut could not be made, or\n"
    "an update failed (the updates after it are not tried); 2 no settings record; 3 bad options.";

bool WantsConsoleOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--headless") || !std::strcmp(a, "--print-record") || !std::strcmp(a, "--help")
            || !std::strcmp(a, "-h") || !std::strcmp(a, "-?"))
            return true;
    }
    return false;
}

void Print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // Past a file-size limit a write should fail with an error the user is shown, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::unique_ptr<QCoreApplication> app;
    if (WantsConsoleOnly(argc, argv)) app = std::make_unique<QCoreApplication>(argc, argv);
    else app = std::make_unique<QApplication>(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kHelp));
    parser.addHelpOption();
    const QCommandLineOption printRecord(QStringLiteral("print-record"),
        QStringLiteral("Print the five texts of the settings record as Name=value lines (UTF-8) and exit."));
    const QCommandLineOption headless(QStringLiteral("headless"),
        QStringLiteral("Run the whole start without windows and print a plain report."));
    const QCommandLineOption yes(QStringLiteral("yes"),
        QStringLiteral("With --headless: apply the updates (without it nothing is applied)."));
    const QCommandLineOption clientDir(QStringLiteral("client-dir"),
        QStringLiteral("Game client folder (default: the launcher's own folder)."), QStringLiteral("dir"));
    const QCommandLineOption desktopDir(QStringLiteral("desktop-dir"),
        QStringLiteral("Folder for the shortcut (default: the user's desktop folder)."), QStringLiteral("dir"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
        QStringLiteral("Give up a download after this many seconds without progress (default 30)."),
        QStringLiteral("seconds"), QStringLiteral("30"));
    parser.addOptions({printRecord, headless, yes, clientDir, desktopDir, timeout});
    if (!parser.parse(app->arguments())) {
        Print(stderr, parser.errorText() + QLatin1Char('\n'));
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        Print(stdout, parser.helpText());
        return ExitOk;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Print(stderr, QStringLiteral("unexpected argument: %1\n").arg(parser.positionalArguments().first()));
        return ExitUsage;
    }
    bool timeoutOk = false;
    const double seconds = parser.value(timeout).toDouble(&timeoutOk);
    if (!timeoutOk || seconds <= 0) {
        Print(stderr, QStringLiteral("--timeout needs a positive number of seconds\n"));
        return ExitUsage;
    }

    StartOptions options;
    options.selfPath = QCoreApplication::applicationFilePath();
    options.clientDir = parser.isSet(clientDir) ? QDir(parser.value(clientDir)).absolutePath()
                                                : QFileInfo(options.selfPath).absolutePath();
    options.desktopDir = parser.isSet(desktopDir) ? QDir(parser.value(desktopDir)).absolutePath()
                                                  : QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    options.fetch.timeoutMs = static_cast<int>(seconds * 1000);

    const LauncherSettings settings = ReadLauncherSettings(options.selfPath);
    if (parser.isSet(printRecord) || parser.isSet(headless)) {
        if (!settings.present) {
            Print(stdout, QStringLiteral("no settings: %1\n").arg(settings.problem));
            return ExitNoSettings;
        }
        if (parser.isSet(printRecord)) {
            Print(stdout, SettingsText(settings));
            return ExitOk;
        }
        return RunHeadless(settings, options, parser.isSet(yes),
            [](const QString& line) { Print(stdout, line + QLatin1Char('\n')); });
    }

    if (!settings.present) {
        QMessageBox::critical(nullptr, QStringLiteral("登陆器"), QStringLiteral("登陆器没有配置信息 (no settings).\n%1").arg(settings.problem));
        return ExitNoSettings;
    }
    QApplication::setApplicationDisplayName(FromGbk(settings.lnkName));
    LauncherWindow window(settings, options);
    window.show();
    QTimer::singleShot(0, &window, &LauncherWindow::runStart);
    return app->exec();
}
