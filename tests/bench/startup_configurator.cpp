// The tool's start, exactly as the program entry does it, ending once the main window is shown.
#include "AddGameList.h"
#include "Main.h"
#include "ShownClock.h"
#include "Skin.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Torvane登陆器配置器"));
    RegisterBuiltInResources();
    ApplySkin(app);
    TMainFrm mainFrm;
    AddGameListFrm = new TAddGameListFrm(&mainFrm);
    ShownClock clock(&mainFrm);
    mainFrm.show();
    return app.exec();
}
