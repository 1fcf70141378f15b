// Program entry: the application, its main window and the server entry dialog.
#include "AddGameList.h"
#include "CommandLine.h"
#include "Main.h"
#include "Skin.h"
#include "Translations.h"

#include <QApplication>
#include <QCoreApplication>
#include <csignal>

int main(int argc, char* argv[])
{
#ifdef SIGXFSZ
    // Past a file-size limit a write should fail with an error the user is shown, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // A command runs without a window, and so without a display.
    // Any first argument but an option of Qt's own (-platform, -style, ...) is a command, so that a
    // misspelt one in a script fails with status 2 instead of opening a window.
    if (argc >= 2 && (argv[1][0] != '-' || QByteArray(argv[1]) == "--help")) {
        QCoreApplication core(argc, argv);
        SetUpApplication();
        AttachParentConsole();
        CommandStreams io;
        return RunCommandLine(QCoreApplication::arguments(), io).value_or(kExitBadArguments);
    }
    QApplication app(argc, argv);
    InstallQtTranslations(app);
    SetUpApplication();
    RegisterBuiltInResources();
    ApplySkin(app);

    TMainFrm mainFrm;
    // A second start on the same data folder has said so and brought the first window forward.
    if (mainFrm.AnotherToolRunning()) return 0;
    AddGameListFrm = new TAddGameListFrm(&mainFrm);
    mainFrm.show();
    return app.exec();
}
