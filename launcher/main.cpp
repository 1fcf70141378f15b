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
#include <memory>

namespace {

// Shown by --help and after a usage error; it promises the headless line formats and the exit
// codes, so RunHeadless's output and the Exit values must keep to it.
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

// Options Qt's GUI application takes for itself; accepted here so that they are not bad options.
void AddQtOptions(QCommandLineParser& parser)
{
    // Each of these takes a value, as in "-platform offscreen"; without them parse() would fail on
    // them and main would answer with the usage and ExitUsage.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry",
             "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // These two are flags and take no value.
    for (const char* name : {"reverse", "widgetcount"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// Writes the text as UTF-8 bytes and flushes at once, so each line reaches the stream before the
// next step runs.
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
    QCommandLineParser parser;
    // Qt's own options are single-dash words ("-platform offscreen").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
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
    AddQtOptions(parser);

    // The options are checked before the application object exists: a GUI application needs a
    // display, and a bad option must be answered with the usage even where there is none.
    QStringList arguments;
    // argv is decoded with the local 8-bit codec because parsing happens before any
    // QCoreApplication exists to supply the arguments.
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QString usageError;
    // Only the first problem is kept; any positional argument is one, e.g. "launcher foo" gives
    // "unexpected argument: foo".
    if (!parser.parse(arguments)) usageError = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        usageError = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
    bool timeoutOk = false;
    const double seconds = parser.value(timeout).toDouble(&timeoutOk);
    if (usageError.isEmpty() && (!timeoutOk || seconds <= 0))
        usageError = QStringLiteral("--timeout needs a positive number of seconds");

    // None of these runs needs a window, so a plain QCoreApplication is made and no display is
    // needed; only the windowed start builds a QApplication.
    const bool consoleOnly = !usageError.isEmpty() || parser.isSet(QStringLiteral("help")) || parser.isSet(printRecord)
        || parser.isSet(headless);
    std::unique_ptr<QCoreApplication> app;
    if (consoleOnly) app = std::make_unique<QCoreApplication>(argc, argv);
    else app = std::make_unique<QApplication>(argc, argv);

    if (!usageError.isEmpty()) {
        Print(stderr, usageError + QStringLiteral("\n\n") + parser.helpText());
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        Print(stdout, parser.helpText());
        return ExitOk;
    }

    StartOptions options;
    options.selfPath = QCoreApplication::applicationFilePath();
    options.clientDir = parser.isSet(clientDir) ? QDir(parser.value(clientDir)).absolutePath()
                                                : QFileInfo(options.selfPath).absolutePath();
    options.desktopDir = parser.isSet(desktopDir) ? QDir(parser.value(desktopDir)).absolutePath()
                                                  : QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Seconds become whole milliseconds: 2.5 gives 2500.
    options.fetch.timeoutMs = static_cast<int>(seconds * 1000);

    // The record is read before branching, since the printed record, the headless run and the
    // window all need it; settings.problem says why it is absent.
    const LauncherSettings settings = ReadLauncherSettings(options.selfPath);
    if (parser.isSet(printRecord) || parser.isSet(headless)) {
        if (!settings.present) {
            Print(stdout, QStringLiteral("no settings: %1\n").arg(settings.problem));
            return ExitNoSettings;
        }
        // --print-record wins when --headless is also set.
        if (parser.isSet(printRecord)) {
            Print(stdout, SettingsText(settings));
            return ExitOk;
        }
        // RunHeadless's return value is the exit code; each report line goes to stdout with a
        // newline, and --yes decides whether updates are applied.
        return RunHeadless(settings, options, parser.isSet(yes),
            [](const QString& line) { Print(stdout, line + QLatin1Char('\n')); });
    }

    // Without settings the windowed start shows an error box and exits with ExitNoSettings instead
    // of opening the window.
    if (!settings.present) {
        QMessageBox::critical(nullptr, QStringLiteral("登陆器"), QStringLiteral("登陆器没有配置信息 (no settings).\n%1").arg(settings.problem));
        return ExitNoSettings;
    }
    // The record's shortcut name is GBK and is converted for the display name.
    QApplication::setApplicationDisplayName(FromGbk(settings.lnkName));
    LauncherWindow window(settings, options);
    window.show();
    // A zero-delay single shot calls runStart once the event loop is running, so the window is on
    // screen before the start's fetches begin.
    QTimer::singleShot(0, &window, &LauncherWindow::runStart);
    return app->exec();
}
