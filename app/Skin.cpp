#include "Skin.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>

void ApplySkin(QApplication& app)
{
    // "宋体" at 12 px is the tool's font. Where it is missing a CJK font that draws Latin letters
    // too stands in, and on a system with none of them the system's own UI font, which the system
    // links to whatever CJK font it has.
    const QString systemFamily = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QFont::insertSubstitutions(QStringLiteral("宋体"),
        {QStringLiteral("SimSun"), QStringLiteral("NSimSun"), QStringLiteral("Microsoft YaHei"),
            QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"), systemFamily});
    // For every window and every kind of control, Qt's own dialogs included. Set without a class
    // name, it also replaces the per-class fonts the platform gives (edits, menus, message boxes):
    // under Wine the edits' "MS Shell Dlg" draws no Latin letter at all.
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    app.setFont(font);
    QFile skin(QStringLiteral(":/skin/skin.qss"));
    if (skin.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(skin.readAll()));
}
