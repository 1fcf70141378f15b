// The main window: the four tabs, their controls (named as in the rest of the system) and handlers.
#pragma once

#include "DataFolder.h"
#include "OperatorKey.h"
#include "SkinLayer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <utility>
#include <optional>
#include <string>
#include <string_view>

class TRadioGroup;
class TAddGameListFrm;
class ToolInstance;

class TMainFrm : public QWidget {
    Q_OBJECT
public:
    explicit TMainFrm(QWidget* parent = nullptr);
    ~TMainFrm() override;

    // Message forms.
    void ShowInfo(const QString& text);
    void ShowError(const QString& text);
    bool AskYesNo(const QString& text);

    // Runs a handler to completion; an error it raises is shown by the application's error handler.
    void RunHandler(const std::function<void()>& handler);

    // ---- Shared components
    QTabWidget* RzPageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QWidget* TabSheet4;
    TbsSkinMessage* Mes;
    TbsSkinInputDialog* bsSkinInputDialog1;
    TbsSkinOpenDialog* bsSkinOpenDialog1;
    TbsSkinOpenDialog* LoadPatchFileOpenDialog;
    TbsSkinOpenDialog* LauncherSaveDialog;   // the save dialog of AskLauncherPath
    TbsSkinOpenDialog* BackupSaveDialog;     // 备份签名密钥与配置…
    TbsSkinOpenDialog* RestoreOpenDialog;    // 恢复…
    TbsSkinOpenDialog* ReleaseFolderDialog;  // the folders of 从客户端目录生成补丁… and 发布到目录…
    TbsSkinCheckList* PatchFilesDialog;      // the review of a patch: which files go as single-file entries

    // ---- Tab 1: launcher settings and generation
    QLineEdit* LnkEdt;
    QLineEdit* ClientFileEdt;
    QLineEdit* ClientLocalFileEdt;
    QLineEdit* GameListURLEdt;
    QLineEdit* PatchListURLEdt;
    TRadioGroup* RzRadioGroupMainImages;
    QPushButton* bsSkinButton1;   // 生成登陆器
    QPushButton* bsSkinButton2;   // 保存配置文件
    QPushButton* bsSkinButton4;   // 随机 (client file)
    QPushButton* bsSkinButton6;   // 随机 (core file)
    QComboBox* LauncherPlatformComBox;   // 登陆器平台: Windows (default) or Linux template
    QCheckBox* SignListsChk;             // 签名更新列表
    QPushButton* RegenerateKeyBtn;       // 重新生成签名密钥
    QLabel* Label9;
    // The data folder and the signing key (MainDataFolder.cpp).
    QLabel* DataDirLabel;
    QPushButton* OpenDataDirBtn;         // 打开文件夹
    QPushButton* MoveDataBtn;            // 迁移到…
    QLabel* KeyFingerprintLabel;
    QPushButton* BackupBtn;              // 备份签名密钥与配置…
    QPushButton* RestoreBtn;             // 恢复…

    // ---- Tab 2: server list
    QComboBox* ComboBox1;
    QTreeWidget* ListView1;
    QPushButton* AddArrayBtn;
    QPushButton* DelArrayBtn;
    QPushButton* AddGameList;
    QPushButton* ChangeGameList;
    QPushButton* DelGameList;
    QPushButton* bsSkinButton8;   // 生成游戏列表文件
    QPushButton* bsSkinButton9;   // 保存配置信息

    // ---- Tab 3: patch list
    QPlainTextEdit* Memo1;
    TRadioGroup* FileTypeRadioGroup;
    QComboBox* DirComBox;
    QLineEdit* FileNameEdt;
    QLineEdit* DownAddressEdt;
    QLineEdit* Md5Edt;
    QPushButton* bsSkinButton5;   // 添加
    QPushButton* OpenFileBtn;
    QPushButton* SavePatchListBtn;
    QPushButton* LoadPatchListBtn;
    QPushButton* SaveTxtBtn;
    QPushButton* MakePatchBtn;           // 从客户端目录生成补丁…
    QPushButton* PublishBtn;             // 发布到目录…
    QPushButton* CheckServerBtn;   // 检查服务器

    // ---- Tab 4: about panel
    QLineEdit* EditProductName;
    QLineEdit* EditVersion;
    QLineEdit* EditUpDateTime;
    QLineEdit* EditProgram;
    QLineEdit* EditWebSite;
    QLineEdit* EditBbsSite;

    // ---- Handlers
    void FormCreate();
    void LoadSettings();
    void bsSkinButton1Click();
    void bsSkinButton2Click();
    void bsSkinButton4Click();
    void bsSkinButton6Click();
    void SignListsChkClick();
    void RegenerateKeyBtnClick();
    QString AskLauncherPath(const QString& def);

    void AddArrayBtnClick();
    void DelArrayBtnClick();
    void AddGameListClick();
    void ChangeGameListClick();
    void DelGameListClick();
    void bsSkinButton8Click();
    void bsSkinButton9Click();
    void AddServerEntry(const QString& group, const QString& name, const QString& ip, const QString& port,
        const QString& notice, const QString& home);
    void UpdateServerEntry(const QString& group, const QString& name, const QString& ip, const QString& port,
        const QString& notice, const QString& home);

    void OpenFileBtnClick();
    void bsSkinButton5Click();
    void SavePatchListBtnClick();
    void LoadPatchListBtnClick();
    void SaveTxtBtnClick();
    void MakePatchBtnClick();
    void PublishBtnClick();
    void CheckServerBtnClick();

    void OpenDataDirBtnClick();
    void MoveDataBtnClick();
    void BackupBtnClick();
    void RestoreBtnClick();

    // The tabs whose content differs from what was last loaded or saved ("生成登陆器", ...).
    QStringList UnsavedTabs() const;
    // Another tool already works on this data folder: this window loaded nothing and is not shown.
    bool AnotherToolRunning() const { return anotherTool_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLauncherTab();
    void BuildServerListTab();
    void BuildPatchListTab();
    void BuildAboutTab();
    void BuildDataFolderBox(class QBoxLayout* page);
    // Tab 1's data folder line and key fingerprint, as things stand.
    void ShowDataFolder();
    // Every tab loaded again from the data folder (after a restore).
    void ReloadFromDataFolder();
    // Refuses, with a message naming the data folder, the file and why, when nothing can be written
    // there; file is the name of what was to be saved.
    bool DataFolderAllowsSaving(const QString& file);
    // Before Config.ini is written: the data folder can be written, and a Config.ini that could not
    // be read at start is replaced only when the operator says so (kept as .bak). False after a
    // message or a "no".
    bool PrepareSettingsWrite();
    // Renames path to a free "<path>.bak" (".1.bak", ...); false after a message.
    bool SetAside(const QString& path, QString* keptAs = nullptr);
    // The launcher path chosen may be written: not one of the tool's own files, and, when the
    // launcher replaces it, any other existing file that is not a launcher only after asking.
    // False after a message or a "no".
    bool LauncherTargetAllowed(const QString& path, bool replaces);
    void FillAboutFields();
    void LoadLauncherSettings(const class ProfileReader& ini);
    void LoadServerListSettings(const class ProfileReader& ini);
    void PutLauncherDefaults();
    void PutServerListDefaults();
    void Connect(QPushButton* button, void (TMainFrm::*handler)());
    // Tab 1's settings into Config.ini, checked as the save button checks them; false after a message.
    bool SaveLauncherSettings();
    // Tab 2's groups and rows into Config.ini; false after a message.
    bool SaveServerListSettings();
    // Checks one tab's settings and writes them into the editor; false after a message.
    bool PutLauncherSettings(class ProfileEditor& ini);
    bool PutServerListSettings(class ProfileEditor& ini);
    // Saves the tab whose settings put writes; a file saved as UTF-8 gets both tabs, since it is
    // written back whole as GBK.
    bool SaveSettings(bool (TMainFrm::*put)(ProfileEditor&));
    // A folder from ReleaseFolderDialog with its title; empty when cancelled.
    QString ChooseReleaseFolder(const QString& title);
    // Tab 3's text into the kept record; false after a message.
    bool SavePatchRecord();
    // Tab 3 starts with the kept record when there is one.
    void LoadPatchRecord();
    // Writes LoginInfo keys into Config.ini at once; false after a message.
    bool WriteSettings(std::initializer_list<std::pair<const char*, std::string>> values);
    // Commits the settings file; false after a message that names it and says why.
    bool CommitSettings(struct SettingsEdit& edit);
    const char* PlatformKey() const;
    // What the close check compares: each tab's content as the operator sees it.
    QStringList LauncherTabState() const;
    QStringList ServerTabState() const;
    QString PatchTabState() const;
    QStringList savedLauncherState_, savedServerState_;
    QString savedPatchState_;
    static constexpr int kSavedPlatform = 5, kSavedSigning = 6;
    // Replaces the file whole; on failure shows an error naming it and returns false.
    bool WriteFileOrShowError(const QString& path, std::string_view content);
    // Text of a settings value; a value that is not valid text is noted under its field's name.
    // keepBytes tells whether the control must keep the bytes (see KeptText.h).
    QString LoadedText(const std::string& bytes, const std::string& key, bool* keepBytes = nullptr);
    void LoadEdit(QLineEdit* edit, const class ProfileReader& ini, const char* key);
    // Selects the row, shows it and gives the table the focus (the pattern of a refused row).
    void FocusRow(class QTreeWidgetItem* row);
    // A row whose group is a loaded group name that keeps its bytes keeps them too.
    void KeepGroupBytes(class QTreeWidgetItem* row);

    // Fields of Config.ini whose values are not valid text, reported once after loading.
    QStringList invalidGbkKeys_;
    qsizetype invalidGbkKeyCount_ = 0;
    // Config.ini and the record as another editor saved them, in UTF-8: read as UTF-8, written
    // back as GBK. The fields whose values GBK cannot hold are named at start.
    bool settingsFromUtf8_ = false;
    bool recordFromUtf8_ = false;
    QStringList noGbkFields_;
    // The MainJpg value as loaded: written back while the look selector has no item selected.
    std::string loadedMainJpg_;
    // Config.ini holds the launcher platform and signing keys: both are written on every save.
    bool newKeysLoaded_ = false;
    // ---- Signed lists (MainSigning.cpp)
    // The public point for a new launcher, making the key pair on first use; nullopt after a
    // message when there is none.
    std::optional<std::string> OperatorPublicPoint();
    // The private key, asking its passphrase once per run, checked against the public file and
    // the key recorded for the launchers generated; nullptr after a message. Makes a key pair only
    // when no key has ever been used here.
    const OperatorKey* UnlockOperatorKey();
    // What shows that a key has been used (the public file, the sequence file, the key recorded
    // in Config.ini), as a text for messages; empty when nothing does.
    QString KeyInUseEvidence() const;
    // A key exists or has been used: an unsigned list would be refused by some launchers.
    bool KeyExists() const;
    // Records in Config.ini the key a launcher about to be generated carries; false after a message.
    bool RememberLauncherKey(const std::string& point);
    // Asks a new passphrase twice and makes the key pair; nullopt after a message.
    std::optional<OperatorKey> CreateKeyPair(const QString& firstPrompt);
    // Writes a list file, and with signing on its ".sig" beside it; messages on failure.
    bool WritePublishedList(const QString& path, const std::string& content);
    // The upload hint of the success message: the list, and its signature when signing is on.
    QString UploadNames(const QString& listName) const;
    std::optional<OperatorKey> operatorKey_;

    // Some cell of the table keeps bytes that are not valid GBK (see KeptText.h).
    bool tableKeepsBytes_ = false;

    // The state as loaded at start: a record or settings file that could not be loaded is never
    // replaced without asking.
    bool recordLoadFailed_ = false;
    QString recordProblem_;
    bool settingsUnreadable_ = false;
    QString settingsProblem_;
    ToolInstance* instance_ = nullptr;
    bool anotherTool_ = false;
    void RaiseForAnotherStart();
};

// The application object's names, as the program entry sets them.
void SetUpApplication();

// Global instance references.
extern TMainFrm* MainFrm;
extern TAddGameListFrm* AddGameListFrm;

// Registers the resources built into the program (the launcher template); call once at start.
void RegisterBuiltInResources();
