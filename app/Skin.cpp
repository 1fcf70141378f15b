#include "Skin.h"

#include <QApplication>
#include <QFile>
#include <QFont>

void ApplySkin(QApplication& app)
{
    // "宋体" is the window font; where it is missing the installed CJK font stands in for it.
    QFont::insertSubstitutions(QStringLiteral("宋体"),
        {QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    QFile skin(QStringLiteral(":/skin/skin.qss"));
    if (skin.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(skin.readAll()));
}
