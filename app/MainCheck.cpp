// "检查服务器": what the web server serves, checked against the saved list addresses.
#include "CheckCommand.h"
#include "CheckDialog.h"
#include "DataFolder.h"
#include "Main.h"

#include <QDir>

void TMainFrm::CheckServerBtnClick()
{
    std::string problem;
    const auto settings = LoadCheckSettings(AppDir(), problem);
    // The check goes on when at least one of the two addresses is saved; settings that cannot be
    // loaded, or both addresses empty, end here.
    if (!settings || (settings->serverListUrl.empty() && settings->patchListUrl.empty())) {
        ShowError(QStringLiteral("尚未保存游戏列表地址和更新列表地址（%1），无法检查服务器。\n请先在“生成登陆器”页填写两个列表地址并保存配置。")
                      .arg(QDir::toNativeSeparators(AppDir() + QString::fromLatin1(kSettingsName))));
        return;
    }
    auto* dialog = new CheckDialog(*settings, this);
    // Nothing keeps the dialog pointer, so it frees itself on closing; open() returns at once
    // instead of blocking this handler.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
