// A minimal Qt Widgets program: one window with a label, ending once it is shown. With --cjk the
// label is Chinese, so the program loads a CJK font as the tool must.
#include "ShownClock.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const bool cjk = argc > 1 && QByteArray(argv[1]) == "--cjk";
    QLabel window(cjk ? QStringLiteral("登陆器配置器") : QStringLiteral("Hello"));
    ShownClock clock(&window);
    window.show();
    return app.exec();
}
