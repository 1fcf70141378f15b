// Tab 1: the launcher settings, their defaults and persistence, and launcher generation.
#include "Gbk.h"
#include "KeptText.h"
#include "ListChecks.h"
#include "Reasons.h"
#include "Main.h"
#include "Widgets.h"

#include "util/HUtil32.h"
#include "util/ListFiles.h"
#include "util/ListSignature.h"
#include "util/Profile.h"

#include <QDir>

#include <algorithm>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

QLineEdit* MakeEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

QPushButton* MakeButton(const char* name, const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

// The launcher templates the tool carries, by the platform chosen on tab 1.
struct LauncherPlatform {
    const char* key;        // the LauncherPlatform value in Config.ini, and the item's caption
    const char* resource;   // the template's resource name (type "exefile")
};
const LauncherPlatform kPlatforms[] = {{"Windows", "GameLogin"}, {"Linux", "GameLoginLinux"}};

QString RandomDllName()
{
    // A lone half of the double-byte yen sign would be a broken character: it is dropped.
    return FromGbk(WholeStemCharacters(RandomDllStem())) + QStringLiteral(".dll");
}

// Trims characters of code 20h or less at both ends, as the record does with bytes.
QString TrimControls(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 0x20) ++b;
    while (e > b && text[e - 1].unicode() <= 0x20) --e;
    return text.mid(b, e - b);
}

} // namespace

void TMainFrm::BuildLauncherTab()
{
    auto* page = new QVBoxLayout(TabSheet1);
    auto* box = new QGroupBox(QStringLiteral("配置信息"), TabSheet1);
    auto* grid = new QGridLayout(box);
    LnkEdt = MakeEdit("LnkEdt", box);
    ClientFileEdt = MakeEdit("ClientFileEdt", box);
    ClientLocalFileEdt = MakeEdit("ClientLocalFileEdt", box);
    GameListURLEdt = MakeEdit("GameListURLEdt", box);
    PatchListURLEdt = MakeEdit("PatchListURLEdt", box);
    bsSkinButton4 = MakeButton("bsSkinButton4", QStringLiteral("随机"), box);
    bsSkinButton6 = MakeButton("bsSkinButton6", QStringLiteral("随机"), box);
    const struct { const char* label; QLineEdit* edit; QPushButton* random; } rows[] = {
        {"游戏名称：", LnkEdt, nullptr},
        {"客户端：", ClientFileEdt, bsSkinButton4},
        {"内核文件：", ClientLocalFileEdt, bsSkinButton6},
        {"游戏列表地址：", GameListURLEdt, nullptr},
        {"更新列表地址：", PatchListURLEdt, nullptr},
    };
    int row = 0;
    for (const auto& r : rows) {
        grid->addWidget(new QLabel(QString::fromUtf8(r.label), box), row, 0, Qt::AlignRight);
        grid->addWidget(r.edit, row, 1, 1, r.random ? 1 : 2);
        if (r.random) grid->addWidget(r.random, row, 2);
        ++row;
    }
    LauncherPlatformComBox = new QComboBox(box);
    LauncherPlatformComBox->setObjectName("LauncherPlatformComBox");
    for (const LauncherPlatform& p : kPlatforms) LauncherPlatformComBox->addItem(QString::fromLatin1(p.key));
    LauncherPlatformComBox->setMinimumContentsLength(9);
    LauncherPlatformComBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    SignListsChk = new QCheckBox(QStringLiteral("签名更新列表"), box);
    SignListsChk->setObjectName("SignListsChk");
    RegenerateKeyBtn = MakeButton("RegenerateKeyBtn", QStringLiteral("重新生成签名密钥"), box);
    auto* platformRow = new QHBoxLayout;
    platformRow->addWidget(LauncherPlatformComBox);
    platformRow->addStretch();
    platformRow->addWidget(SignListsChk);
    platformRow->addWidget(RegenerateKeyBtn);
    grid->addWidget(new QLabel(QStringLiteral("登陆器平台："), box), row, 0, Qt::AlignRight);
    grid->addLayout(platformRow, row, 1, 1, 2);
    page->addWidget(box);

    RzRadioGroupMainImages = new TRadioGroup(QStringLiteral("登陆器界面选择"), {QStringLiteral("Torvane专用界面")}, 10, TabSheet1);
    RzRadioGroupMainImages->setObjectName("RzRadioGroupMainImages");
    RzRadioGroupMainImages->SetItemIndex(0);
    RzRadioGroupMainImages->setEnabled(false);
    page->addWidget(RzRadioGroupMainImages);

    auto* buttons = new QHBoxLayout;
    bsSkinButton1 = MakeButton("bsSkinButton1", QStringLiteral("生成登陆器"), TabSheet1);
    bsSkinButton2 = MakeButton("bsSkinButton2", QStringLiteral("保存配置文件"), TabSheet1);
    buttons->addStretch();
    buttons->addWidget(bsSkinButton1);
    buttons->addWidget(bsSkinButton2);
    buttons->addStretch();
    page->addLayout(buttons);

    Label9 = new QLabel(QStringLiteral("本版本为最终制作版、经检测无任何问题。完成真彩窗口化模式！"), TabSheet1);
    Label9->setObjectName("Label9");
    QFont noticeFont = Label9->font();
    noticeFont.setPixelSize(14);
    Label9->setFont(noticeFont);
    QPalette noticePalette = Label9->palette();
    noticePalette.setColor(QPalette::WindowText, Qt::red);
    Label9->setPalette(noticePalette);
    Label9->setWordWrap(true);
    page->addWidget(Label9);
    BuildDataFolderBox(page);
    page->addStretch();

    LauncherSaveDialog->Title = QStringLiteral("保存生成的登陆器");
    LauncherSaveDialog->Filters = {QStringLiteral("exe文件 (*.exe)"), QStringLiteral("全部文件 (*)")};
    LauncherSaveDialog->DefaultSuffix = QStringLiteral("exe");

    connect(SignListsChk, &QCheckBox::clicked, this, [this] { RunHandler([this] { SignListsChkClick(); }); });
    Connect(RegenerateKeyBtn, &TMainFrm::RegenerateKeyBtnClick);
    Connect(bsSkinButton1, &TMainFrm::bsSkinButton1Click);
    Connect(bsSkinButton2, &TMainFrm::bsSkinButton2Click);
    Connect(bsSkinButton4, &TMainFrm::bsSkinButton4Click);
    Connect(bsSkinButton6, &TMainFrm::bsSkinButton6Click);
}

void TMainFrm::PutLauncherDefaults()
{
    LnkEdt->setText(QStringLiteral("Torvane登陆器"));
    ClientFileEdt->setText(RandomDllName());
    ClientLocalFileEdt->setText(RandomDllName());
    GameListURLEdt->setText(QStringLiteral("http://127.0.0.1/List.txt"));
    PatchListURLEdt->setText(QStringLiteral("http://127.0.0.1/PatchList.txt"));
}

void TMainFrm::LoadLauncherSettings(const ProfileReader& ini)
{
    LoadEdit(LnkEdt, ini, "LnkName");
    LoadEdit(ClientFileEdt, ini, "ClientFileName");
    LoadEdit(ClientLocalFileEdt, ini, "ClientLocalFileName");
    LoadEdit(GameListURLEdt, ini, "GameListURL");
    LoadEdit(PatchListURLEdt, ini, "PatchListURL");
    RzRadioGroupMainImages->SetItemIndex(ini.readInt("LoginInfo", "MainJpg", 0));
    // A missing or unknown platform is Windows, as every launcher was before the choice existed.
    const QString platform = QString::fromStdString(ini.readString("LoginInfo", "LauncherPlatform"));
    const int platformIndex = LauncherPlatformComBox->findText(platform, Qt::MatchFixedString);
    LauncherPlatformComBox->setCurrentIndex(platformIndex < 0 ? 0 : platformIndex);
    SignListsChk->setChecked(ini.readInt("LoginInfo", "SignLists", 0) != 0);
    newKeysLoaded_ = ini.hasKey("LoginInfo", "LauncherPlatform") || ini.hasKey("LoginInfo", "SignLists");
    loadedMainJpg_ = ini.hasKey("LoginInfo", "MainJpg") ? ini.readString("LoginInfo", "MainJpg") : std::string();
}

void TMainFrm::bsSkinButton4Click()
{
    ClientFileEdt->setText(RandomDllName());
}

void TMainFrm::bsSkinButton6Click()
{
    ClientLocalFileEdt->setText(RandomDllName());
}

const char* TMainFrm::PlatformKey() const
{
    return kPlatforms[std::max(0, LauncherPlatformComBox->currentIndex())].key;
}

QStringList TMainFrm::LauncherTabState() const
{
    return {LnkEdt->text(), ClientFileEdt->text(), ClientLocalFileEdt->text(), GameListURLEdt->text(),
        PatchListURLEdt->text(), QString::fromLatin1(PlatformKey()), SignListsChk->isChecked() ? "1" : "0",
        QString::number(RzRadioGroupMainImages->ItemIndex())};
}

void TMainFrm::bsSkinButton2Click()
{
    if (SaveLauncherSettings()) ShowInfo(QStringLiteral("登陆器配置信息已保存！"));
}

bool TMainFrm::SaveLauncherSettings()
{
    return SaveSettings(&TMainFrm::PutLauncherSettings);
}

bool TMainFrm::PutLauncherSettings(ProfileEditor& ini)
{
    const struct { const char* key; QLineEdit* edit; const char* label; } fields[] = {
        {"LnkName", LnkEdt, "游戏名称"},
        {"ClientFileName", ClientFileEdt, "客户端"},
        {"ClientLocalFileName", ClientLocalFileEdt, "内核文件"},
        {"GameListURL", GameListURLEdt, "游戏列表地址"},
        {"PatchListURL", PatchListURLEdt, "更新列表地址"},
    };
    for (const auto& f : fields) {
        QString problem;
        const auto bytes = FieldBytes(f.edit);
        // A settings value is one line: a line break or NUL would end it early.
        if (f.edit->text().contains(QLatin1Char('\r')) || f.edit->text().contains(QLatin1Char('\n'))
            || f.edit->text().contains(QChar(0)))
            problem = QStringLiteral("%1中含有换行符，配置未保存");
        else if (!bytes)
            problem = QStringLiteral("%1中含有无法用GB2312/GBK编码保存的字符，配置未保存");
        if (!problem.isEmpty()) {
            ShowError(problem.arg(QString::fromUtf8(f.label)));
            f.edit->setFocus();
            return false;
        }
        ini.write("LoginInfo", f.key, *bytes);
    }
    // With no item selected (a value beyond the items was loaded) the loaded value stays.
    const int look = RzRadioGroupMainImages->ItemIndex();
    ini.write("LoginInfo", "MainJpg", look < 0 && !loadedMainJpg_.empty() ? loadedMainJpg_ : std::to_string(look));
    // The platform and signing keys appear once they differ from what a file without them means,
    // so a file of an older version saved unchanged stays byte for byte as it was.
    const int platform = std::max(0, LauncherPlatformComBox->currentIndex());
    const bool writeNewKeys = newKeysLoaded_ || platform != 0 || SignListsChk->isChecked();
    if (writeNewKeys) {
        ini.write("LoginInfo", "LauncherPlatform", kPlatforms[platform].key);
        ini.write("LoginInfo", "SignLists", SignListsChk->isChecked() ? "1" : "0");
    }
    newKeysLoaded_ = writeNewKeys;   // once in the file, they are kept up to date
    return true;
}

QString TMainFrm::AskLauncherPath(const QString& def)
{
    if (!LauncherSaveDialog->Execute(this)) return def;
    return LauncherSaveDialog->FileName;
}

void TMainFrm::bsSkinButton1Click()
{
    // Required fields, checked after trimming: a field of spaces is as empty as an empty one.
    const struct { QLineEdit* edit; const char* message; } required[] = {
        {LnkEdt, "要写你的登陆器生成桌面图标时候的名称也称快捷方式"},
        {ClientFileEdt, "客户端文件不能为空"},
        {GameListURLEdt, "游戏列表网址不能为空"},
        {PatchListURLEdt, "游戏更新列表网址不能为空"},
    };
    for (const auto& r : required) {
        if (TrimControls(r.edit->text()).isEmpty()) {
            ShowInfo(QString::fromUtf8(r.message));
            r.edit->setFocus();
            return;
        }
    }

    // Every field must fit its record field whole: a cut address or a split character would be
    // a broken launcher reported as generated. The names become file names in the player's
    // folders (the shortcut, the client program, the core file) and follow the launcher's rules
    // for them; the addresses must be ones it fetches.
    enum class Kind { Name, Address };
    const struct { QLineEdit* edit; const char* label; std::size_t width; Kind kind; } fields[] = {
        {LnkEdt, "游戏名称", kShortNameWidth, Kind::Name},
        {ClientFileEdt, "客户端", kShortNameWidth, Kind::Name},
        {ClientLocalFileEdt, "内核文件", kShortNameWidth, Kind::Name},
        {GameListURLEdt, "游戏列表地址", kAddressWidth, Kind::Address},
        {PatchListURLEdt, "更新列表地址", kAddressWidth, Kind::Address},
    };
    std::string bytes[5];
    for (int i = 0; i < 5; ++i) {
        const auto& f = fields[i];
        const auto whole = FieldBytes(f.edit);
        const auto gbk = whole ? std::optional<std::string>(std::string(TrimText(*whole))) : std::nullopt;
        QString problem;
        const QString label = QString::fromUtf8(f.label), shown = TrimControls(f.edit->text());
        // The record's fields are single lines: a pasted line break would go into the launcher.
        if (HoldsControlCharacter(shown))
            problem = QStringLiteral("%1中含有换行符或其他控制字符").arg(label);
        else if (!gbk)
            problem = QStringLiteral("%1中含有无法用GB2312/GBK编码保存的字符").arg(label);
        else if (gbk->size() > f.width)
            problem = QStringLiteral("%1不能超过%2个字节（现为%3个字节）").arg(label).arg(f.width).arg(gbk->size());
        else if (f.kind == Kind::Address) {
            // A full-width space is a space to the operator, though not to the byte check.
            const AddressProblem bad = shown.contains(QChar(0x3000)) ? AddressProblem::Blank : WebAddressProblem(*gbk, true);
            if (bad != AddressProblem::None)
                problem = QStringLiteral("%1“%2”不是登陆器能使用的网址：%3。网址应当像 http://127.0.0.1/List.txt 这样。")
                              .arg(label, shown, AddressProblemText(bad));
        } else if (!gbk->empty()) {
            // The launcher reads the name as GBK and checks it with the same rules.
            bool valid = true;
            const QString name = FromGbk(*gbk, &valid);
            const NameProblem bad = valid ? FileNameProblem(name.toUtf8().toStdString()) : NameProblem::BrokenText;
            if (bad != NameProblem::None)
                problem = QStringLiteral("%1“%2”不能用作文件名：%3").arg(label, shown, NameProblemText(bad));
        }
        if (!problem.isEmpty()) {
            ShowInfo(problem);
            f.edit->setFocus();
            return;
        }
        bytes[i] = *gbk;
    }

    TLauncherRecord record = MakeLauncherRecord(bytes[0], bytes[3], bytes[4], bytes[1], bytes[2]);
    // With signing on the launcher carries the operator's public key and trusts only signed lists.
    if (SignListsChk->isChecked()) {
        const auto point = OperatorPublicPoint();
        if (!point || !RememberLauncherKey(*point)) return;
        PutKeyBlock(record, *point);
    }

    // The Linux launcher is a program without a file name extension.
    const bool linuxTemplate = LauncherPlatformComBox->currentIndex() == 1;
    LauncherSaveDialog->Filters = linuxTemplate
        ? QStringList{QStringLiteral("Linux登陆器 (*)")}
        : QStringList{QStringLiteral("exe文件 (*.exe)"), QStringLiteral("全部文件 (*)")};
    LauncherSaveDialog->DefaultSuffix = linuxTemplate ? QString() : QStringLiteral("exe");
    const QString path = AskLauncherPath(QString());
    const bool writeTemplate = RzRadioGroupMainImages->ItemIndex() == 0;
    if (path.isEmpty() || !LauncherTargetAllowed(path, writeTemplate)) return;

    const char* templateName = kPlatforms[std::max(0, LauncherPlatformComBox->currentIndex())].resource;
    std::string error;
    if (!WriteLauncherFile(NativePath(path), writeTemplate, templateName, "exefile", record, error)) {
        ShowError(QStringLiteral("生成登陆器失败：%1\n%2").arg(QDir::toNativeSeparators(path), ReasonText(error)));
        return;
    }
    ShowInfo(QStringLiteral("%1 已生成完毕!").arg(QDir::toNativeSeparators(path)));
}
