// Qt's own texts (file dialogs, standard buttons, edit menus) in Simplified Chinese.
#pragma once

class QCoreApplication;

// Loads the Simplified Chinese translations built into the program; false when they are missing.
bool InstallQtTranslations(QCoreApplication& app);
