#include "Main.h"
#include "Gbk.h"
#include "KeptText.h"
#include "Reasons.h"
#include "SettingsFile.h"
#include "AddGameList.h"
#include "ToolInstance.h"
#include "Widgets.h"

#include "util/FileIo.h"
#include "util/Profile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScreen>
#include <QVBoxLayout>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#ifdef _WIN32
#include <openssl/crypto.h>
#endif

TMainFrm* MainFrm = nullptr;
TAddGameListFrm* AddGameListFrm = nullptr;

namespace {
QString SystemErrorReason(const std::error_code& code)
{
#ifdef _WIN32
    if (code.category() == std::system_category()) return ReasonText(WindowsErrorText(static_cast<unsigned long>(code.value())));
#endif
    // A copy: the C library may give every text in one buffer, which ReasonText's look-ups reuse.
    if (code.category() == std::generic_category() || code.category() == std::system_category())
        return ReasonText(std::string(std::strerror(code.value())));
    return UnknownReason(code.value());
}
}

void SetUpApplication()
{
    // The application's title. No display name is set: on X11 Qt appends a display name to every
    // window caption, and the captions are fixed texts.
    QApplication::setApplicationName(QStringLiteral("Torvane登陆器配置器"));
    // Numbers, sizes and dates the tool and Qt's dialogs show are Chinese whatever the system's
    // language.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
#ifdef _WIN32
    // The Windows program carries its own libcrypto, whose built-in configuration folder is a path
    // of the build machine; on an operator's machine any user could create that folder and have a
    // configuration (and the modules it names) loaded into the tool. It reads none.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#endif
}

TMainFrm::TMainFrm(QWidget* parent) : QWidget(parent)
{
    setObjectName("MainFrm");
    setWindowTitle(QStringLiteral("Torvane2.52登陆器配置器 - 配置器开发组制作"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(511, 396);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);

    Mes = new TbsSkinMessage(this);
    bsSkinInputDialog1 = new TbsSkinInputDialog(this);
    bsSkinOpenDialog1 = new TbsSkinOpenDialog(this, "bsSkinOpenDialog1");
    LoadPatchFileOpenDialog = new TbsSkinOpenDialog(this, "LoadPatchFileOpenDialog");
    LauncherSaveDialog = new TbsSkinOpenDialog(this, "LauncherSaveDialog", true);
    BackupSaveDialog = new TbsSkinOpenDialog(this, "BackupSaveDialog", true);
    RestoreOpenDialog = new TbsSkinOpenDialog(this, "RestoreOpenDialog");
    ReleaseFolderDialog = new TbsSkinOpenDialog(this, "ReleaseFolderDialog");
    ReleaseFolderDialog->Folder = true;
    PatchFilesDialog = new TbsSkinCheckList(this, "PatchFilesDialog");
    PatchFilesDialog->Title = QStringLiteral("从客户端目录生成补丁");
    PatchFilesDialog->AcceptText = QStringLiteral("生成补丁");

    RzPageControl1 = new QTabWidget(this);
    RzPageControl1->setObjectName("RzPageControl1");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(RzPageControl1);

    const struct { QWidget** sheet; const char* name; QString caption; } sheets[] = {
        {&TabSheet1, "TabSheet1", QStringLiteral("生成登陆器")},
        {&TabSheet2, "TabSheet2", QStringLiteral("游戏列表配置")},
        {&TabSheet3, "TabSheet3", QStringLiteral("游戏更新配置")},
        {&TabSheet4, "TabSheet4", QStringLiteral("相关信息")},
    };
    for (const auto& s : sheets) {
        *s.sheet = new QWidget;
        (*s.sheet)->setObjectName(s.name);
        RzPageControl1->addTab(*s.sheet, s.caption);
    }
    BuildLauncherTab();
    BuildServerListTab();
    BuildPatchListTab();
    BuildAboutTab();
    // The about tab exists but the user never reaches it.
    RzPageControl1->setTabVisible(3, false);
    RzPageControl1->setTabEnabled(3, false);
    TabSheet4->setEnabled(false);
    RzPageControl1->setCurrentIndex(0);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    MainFrm = this;
    // The data folder is decided here, once, and a second tool on it goes no further than saying so.
    instance_ = new ToolInstance(this);
    connect(instance_, &ToolInstance::raiseRequested, this, &TMainFrm::RaiseForAnotherStart);
    if (!instance_->acquire(AppDir())) {
        anotherTool_ = true;
        ShowInfo(QStringLiteral("本工具已经打开，正在使用数据文件夹 %1。\n两个窗口同时保存会互相覆盖，所以不再打开第二个窗口，"
                                "已把原来的窗口切换到最前面。")
                     .arg(QDir::toNativeSeparators(AppDir())));
        return;
    }
    FormCreate();
}

void TMainFrm::RaiseForAnotherStart()
{
    setProperty("raiseRequests", property("raiseRequests").toInt() + 1);
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

TMainFrm::~TMainFrm()
{
    if (MainFrm == this) MainFrm = nullptr;
}

void TMainFrm::FormCreate()
{
    FillAboutFields();
    LoadSettings();
    LoadPatchRecord();
    ShowDataFolder();
    if (const auto problem = FolderWriteProblem(AppDir()))
        ShowError(QStringLiteral("数据文件夹 %1 不能写入：%2\n可以查看其中的配置，但保存配置、生成列表和签名都会被拒绝。"
                                 "请让这个文件夹可以写入后重新打开本程序，或在“生成登陆器”页点“迁移到…”"
                                 "把配置、签名密钥和记录一起复制到 %3 并在那里继续。")
                      .arg(QDir::toNativeSeparators(AppDir()), *problem, QDir::toNativeSeparators(UserDataFolder())));
    savedLauncherState_ = LauncherTabState();
    savedServerState_ = ServerTabState();
    savedPatchState_ = PatchTabState();
    // Files read as UTF-8 are still to be written back as GBK: closing offers to save them.
    if (settingsFromUtf8_) savedLauncherState_.clear(), savedServerState_.clear();
    if (recordFromUtf8_) savedPatchState_ = QString(QChar(0xFFFF));   // a text no memo holds
}

QStringList TMainFrm::UnsavedTabs() const
{
    QStringList tabs;
    if (LauncherTabState() != savedLauncherState_) tabs << RzPageControl1->tabText(0);
    if (ServerTabState() != savedServerState_) tabs << RzPageControl1->tabText(1);
    if (PatchTabState() != savedPatchState_) tabs << RzPageControl1->tabText(2);
    return tabs;
}

void TMainFrm::closeEvent(QCloseEvent* event)
{
    const QStringList tabs = UnsavedTabs();
    if (tabs.isEmpty()) return event->accept();
    const MsgResult answer = Mes->MessageDlg(this,
        QStringLiteral("下列页面有尚未保存的修改：%1。\n关闭前要保存吗？（“保存”写入 Config.ini 和 更新补丁记录.txt，"
                       "“不保存”放弃这些修改，“取消”回到程序）")
            .arg(tabs.join(QStringLiteral("、"))),
        MsgKind::SaveChanges);
    if (answer == MsgResult::No) return event->accept();
    if (answer == MsgResult::Yes) {
        bool saved = true;
        if (LauncherTabState() != savedLauncherState_) saved = saved && SaveLauncherSettings();
        if (saved && ServerTabState() != savedServerState_) saved = saved && SaveServerListSettings();
        if (saved && PatchTabState() != savedPatchState_) saved = saved && SavePatchRecord();
        if (saved) return event->accept();
    }
    event->ignore();
}

bool TMainFrm::CommitSettings(SettingsEdit& edit)
{
    const QString path = QDir::toNativeSeparators(AppDir() + "Config.ini");
    if (edit.fromUtf8) {
        if (const auto line = LineWithoutGbk(edit.ini.text())) {
            const QString field = SettingsFieldName(line->second);
            ShowError(QStringLiteral("%1 是UTF-8编码的文本，要以GB2312/GBK编码写回，但它的第%2行含有无法用GB2312/GBK编码保存的字符，"
                                     "配置未保存。\n%3")
                          .arg(path)
                          .arg(line->first)
                          .arg(field.isEmpty()
                                  ? QStringLiteral("这一行不是本工具的设置：请用文本编辑器改正或删除它后再保存。")
                                  : QStringLiteral("这一行是“%1”：请在本工具中改正它，然后点“保存配置文件”或“保存配置信息”。").arg(field)));
            return false;
        }
    }
    try {
        edit.ini.commit();
        return true;
    } catch (const ProfileWriteError& e) {
        ShowError(QStringLiteral("无法写入配置文件 %1：%2\n配置未保存，请检查文件是否只读或磁盘是否已满。")
                      .arg(QDir::toNativeSeparators(FromNativePath(e.path)), ReasonText(e.reason)));
        return false;
    }
}

bool TMainFrm::WriteSettings(std::initializer_list<std::pair<const char*, std::string>> values)
{
    if (!PrepareSettingsWrite()) return false;
    SettingsEdit edit(NativePath(AppDir() + "Config.ini"));
    for (const auto& [key, value] : values) edit.ini.write("LoginInfo", key, value);
    return CommitSettings(edit);
}

bool TMainFrm::SaveSettings(bool (TMainFrm::*put)(ProfileEditor&))
{
    if (!PrepareSettingsWrite()) return false;
    SettingsEdit edit(NativePath(AppDir() + "Config.ini"));
    const bool launcher = put == &TMainFrm::PutLauncherSettings;
    // A file saved as UTF-8 is written back whole as GBK: with both tabs' settings, so that no
    // value of the other tab is left behind in a form GBK cannot hold.
    const bool both = edit.fromUtf8;
    if (!(this->*put)(edit.ini)) return false;
    if (both && !(this->*(launcher ? &TMainFrm::PutServerListSettings : &TMainFrm::PutLauncherSettings))(edit.ini))
        return false;
    if (!CommitSettings(edit)) return false;
    if (both || launcher) savedLauncherState_ = LauncherTabState();
    if (both || !launcher) savedServerState_ = ServerTabState();
    return true;
}

void TMainFrm::LoadSettings()
{
    // The settings live beside the program, where the save buttons write them.
    const QString path = AppDir() + "Config.ini";
    const ProfileReader ini(NativePath(path));
    std::string readError;
    settingsUnreadable_ = FileExists(NativePath(path)) && !ReadWholeFile(NativePath(path), &readError);
    if (settingsUnreadable_) {
        settingsProblem_ = ReasonText(readError);
        PutServerListDefaults();
        PutLauncherDefaults();
        ShowError(QStringLiteral("无法读取配置文件 %1：%2\n窗口中显示的是默认设置，不是这个文件的内容。"
                                 "请解决后重新打开本程序（例如恢复这个文件的读取权限）；在此之前保存配置会先询问，"
                                 "不会悄悄覆盖它。")
                      .arg(QDir::toNativeSeparators(path), settingsProblem_));
    } else if (ini.exists()) {
        settingsFromUtf8_ = LooksLikeUtf8(ReadWholeFile(NativePath(path)).value_or(std::string()));
        LoadServerListSettings(ini);
        LoadLauncherSettings(ini);
    } else {
        PutServerListDefaults();
        PutLauncherDefaults();
    }
    if (ComboBox1->count() > 0) ComboBox1->setCurrentIndex(0);
    const QString shownPath = QDir::toNativeSeparators(path);
    if (settingsFromUtf8_) {
        QString text = QStringLiteral("%1 是UTF-8编码的文本（可能被其他编辑器另存过），已按UTF-8读取。本工具和登陆器使用"
                                      "GB2312/GBK编码：保存配置时整个文件会改写为GB2312/GBK编码，两页的配置一起保存。")
                           .arg(shownPath);
        if (!noGbkFields_.isEmpty())
            text += QStringLiteral("\n下列内容含有无法用GB2312/GBK编码保存的字符，保存或生成前请修改：\n%1")
                        .arg(noGbkFields_.join(QStringLiteral("、")));
        ShowInfo(text);
    }
    if (!invalidGbkKeys_.isEmpty()) {
        QString fields = invalidGbkKeys_.join(QStringLiteral("、"));
        if (invalidGbkKeyCount_ > invalidGbkKeys_.size())
            fields += QStringLiteral(" 等共%1项").arg(invalidGbkKeyCount_);
        if (settingsFromUtf8_)
            ShowError(QStringLiteral("%1 中下列内容不是有效的UTF-8文本，无法识别的字符显示为“%3”，保存前请修改：\n%2")
                          .arg(shownPath, fields, QString(QChar::ReplacementCharacter)));
        else
            ShowError(QStringLiteral("%1 中下列内容不是有效的GB2312/GBK文本，无法识别的字符显示为“%3”：\n%2\n"
                                     "不修改这些内容时，保存会按原样写回它们。")
                          .arg(shownPath, fields, QString(QChar::ReplacementCharacter)));
    }
}

QString TMainFrm::LoadedText(const std::string& bytes, const std::string& key, bool* keepBytes)
{
    bool ok = true;
    QString text = settingsFromUtf8_ ? FromUtf8(bytes, &ok) : FromGbk(bytes, &ok);
    if (!ok) {
        // The message names a few; a damaged file can hold any number.
        if (invalidGbkKeys_.size() < 10) invalidGbkKeys_ << SettingsFieldName(key);
        ++invalidGbkKeyCount_;
    } else if (settingsFromUtf8_ && !ToGbk(text) && noGbkFields_.size() < 10) {
        noGbkFields_ << SettingsFieldName(key);
    }
    // Bytes of a GBK file that are not GBK are written back as they came; a UTF-8 file is written
    // back as GBK, so its bytes are never kept.
    if (keepBytes) *keepBytes = !ok && !settingsFromUtf8_;
    return text;
}

void TMainFrm::LoadEdit(QLineEdit* edit, const ProfileReader& ini, const char* key)
{
    const std::string bytes = ini.readString("LoginInfo", key);
    bool keep = false;
    edit->setText(LoadedText(bytes, key, &keep));
    if (keep) KeepLoadedBytes(edit, bytes);
}

void TMainFrm::FocusRow(QTreeWidgetItem* row)
{
    ListView1->setCurrentItem(row);
    ListView1->scrollToItem(row);
    ListView1->setFocus();
}

void TMainFrm::ShowInfo(const QString& text)
{
    Mes->MessageDlg(this, text, MsgKind::Information);
}

void TMainFrm::ShowError(const QString& text)
{
    Mes->MessageDlg(this, text, MsgKind::Error);
}

bool TMainFrm::AskYesNo(const QString& text)
{
    return Mes->MessageDlg(this, text, MsgKind::Confirmation) == MsgResult::Yes;
}

void TMainFrm::RunHandler(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const ProfileWriteError& e) {
        Mes->MessageDlg(this, QStringLiteral("无法写入配置文件 %1：%2").arg(QDir::toNativeSeparators(FromNativePath(e.path)),
            ReasonText(e.reason)), MsgKind::Error);
    } catch (const std::bad_alloc&) {
        Mes->MessageDlg(this, QStringLiteral("程序出错，本次操作未完成：内存不足。请关闭其他程序后重试。"), MsgKind::Error);
    } catch (const std::system_error& e) {
        // The error's number says what happened; its English text goes to the log only.
        qWarning("handler failed: %s", e.what());
        Mes->MessageDlg(this, QStringLiteral("程序出错，本次操作未完成：%1").arg(SystemErrorReason(e.code())), MsgKind::Error);
    } catch (const std::exception& e) {
        // The application's error handler: show the message and keep running. The exception's
        // text is English and for developers: it goes to the log.
        qWarning("handler failed: %s", e.what());
        Mes->MessageDlg(this, QStringLiteral("程序出错，本次操作未完成：程序内部错误。请重试；一再出现时请联系本工具的开发者。"),
            MsgKind::Error);
    } catch (...) {
        Mes->MessageDlg(this, QStringLiteral("程序出错，本次操作未完成：未知错误"), MsgKind::Error);
    }
}

void TMainFrm::Connect(QPushButton* button, void (TMainFrm::*handler)())
{
    connect(button, &QPushButton::clicked, this, [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
}

bool TMainFrm::WriteFileOrShowError(const QString& path, std::string_view content)
{
    std::string error;
    if (WriteFileAtomic(NativePath(path), content, error)) return true;
    ShowError(QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(path), ReasonText(error)));
    return false;
}
