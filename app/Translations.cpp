#include "Translations.h"

#include <QCoreApplication>
#include <QTranslator>

bool InstallQtTranslations(QCoreApplication& app)
{
    // Built in as a resource, so a program copied anywhere (a static Windows build has no
    // translations folder) speaks the same language.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral(":/qt_translations/qtbase_zh_CN.qm"))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
