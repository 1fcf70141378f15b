// The data folder on tab 1: where the state lies and whether it can be written, opening it, moving
// it to the user's folder, the signing key's fingerprint, and a backup of the whole state that can
// be carried to another machine and restored. Also the guards every save passes: the data folder
// can be written, a file that could not be loaded is replaced only on purpose, and the tool's own
// files are never a launcher's target.
#include "Gbk.h"
#include "Main.h"
#include "Reasons.h"
#include "ToolInstance.h"

#include "launcher/core/Zip.h"
#include "util/FileIo.h"
#include "util/HUtil32.h"
#include "util/ListSignature.h"
#include "util/Profile.h"
#include "util/StoredZip.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>

#include <algorithm>
#include <map>

namespace {

// A backup holds a handful of small files; anything far larger is not one.
constexpr qint64 kMaxBackupSize = 64ll << 20;
// The entry bound given to ReadZipDirectory when a backup is read.
constexpr std::uint64_t kMaxBackupEntries = 16;

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

QPushButton* MakeButton(const char* name, const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

// Gives the whole file, or nullopt with the reason as text when problem is given; callers passing
// nullptr only compare contents, where an unreadable file compares unequal to any bytes.
std::optional<QByteArray> ReadBytes(const QString& path, QString* problem)
{
    std::string error;
    const auto bytes = ReadWholeFile(NativePath(path), &error);
    if (!bytes) {
        if (problem) *problem = ReasonText(error);
        return std::nullopt;
    }
    return QByteArray::fromStdString(*bytes);
}

// Borrows the array's storage without a copy, so the view is valid only while that QByteArray
// lives.
std::string_view View(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The key the launchers generated here carry: the public file's, else the one Config.ini records.
std::optional<std::string> CurrentKeyPoint()
{
    // The public file is tried first, and its problem and error are dropped; if it is absent or
    // unreadable, Config.ini's SignKeyId is used, and hex that does not decode or is not
    // kPublicKeyPointSize bytes long gives nullopt.
    KeyProblem problem;
    std::string error;
    if (auto point = ReadPublicPoint(NativePath(AppDir() + Utf8(kPublicKeyName)), problem, error)) return point;
    const std::string id = ProfileReader(NativePath(AppDir() + Utf8(kSettingsName))).readString("LoginInfo", "SignKeyId");
    if (id.empty()) return std::nullopt;
    auto point = HexTextToBytes(id);
    if (!point || point->size() != kPublicKeyPointSize) return std::nullopt;
    return point;
}

QString Fingerprint(const std::optional<std::string>& point)
{
    // "无" stands in the fingerprint text when no key point is known.
    return point ? QString::fromLatin1(KeyFingerprint(*point).c_str()) : QStringLiteral("无");
}

// Every field of a record the tool writes is a short text padded with 0 bytes, and the areas it
// never uses are 0: the tail of any other file almost never looks like that.
template <std::size_t N>
bool PlausibleText(const ShortText<N>& text)
{
    // A length beyond the capacity cannot come from the tool; otherwise every byte from length up
    // to N must be 0, e.g. N = 8 and length 3 require bytes 3 to 7 to be zero.
    if (text.length > N) return false;
    return std::all_of(text.bytes + text.length, text.bytes + N, [](unsigned char b) { return b == 0; });
}

bool EndsInLauncherRecord(const QString& path)
{
    // Only the last kLauncherRecordSize bytes are read; a file that cannot be opened, is shorter
    // than that, or cannot seek counts as no launcher.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < qint64(kLauncherRecordSize)) return false;
    if (!file.seek(file.size() - qint64(kLauncherRecordSize))) return false;
    const QByteArray tail = file.read(qint64(kLauncherRecordSize));
    const auto record = RecordFromFileTail(View(tail));
    if (!record) return false;
    // Counts as a launcher made here only when the monitor flag, monitor URL and spare text are
    // empty, the game list URL is non-empty, each text field is zero-padded and the key block is
    // not malformed.
    return record->MonitorOn == 0 && record->MonitorListURL.length == 0 && record->SpareText.length == 0
        && record->GameListURL.length > 0 && PlausibleText(record->GameListURL) && PlausibleText(record->PatchListURL)
        && PlausibleText(record->LnkName) && PlausibleText(record->ClientFileName)
        && PlausibleText(record->ClientLocalFileName) && ReadKeyBlock(*record).state != KeyBlockState::Malformed;
}

// Packs the ZIP DOS stamp: year since 1980 from bit 25, month from 21, day from 16, hour from 11,
// minute from 5, seconds halved in bits 0-4; e.g. 14:07:09 gives (14<<11)|(7<<5)|4, losing the odd
// second.
std::uint32_t DosDateTime(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime c = t.time();
    // A date before 1980 cannot be stored, so it becomes month 1, day 1 of 1980 at 00:00.
    if (d.year() < 1980) return (1u << 21) | (1u << 16);
    return (std::uint32_t(d.year() - 1980) << 25) | (std::uint32_t(d.month()) << 21) | (std::uint32_t(d.day()) << 16)
        | (std::uint32_t(c.hour()) << 11) | (std::uint32_t(c.minute()) << 5) | std::uint32_t(c.second() / 2);
}

// What a backup archive holds, read with the launcher's ZIP reader: only the state files by their
// exact names, each once. nullopt with a reason otherwise.
std::optional<std::map<QString, QByteArray>> ReadBackup(const QByteArray& archive, QString& problem)
{
    // The whole archive is copied into a memory source for the reader.
    const MemoryZipSource source(archive.toStdString());
    const ZipListing listing = ReadZipDirectory(source, kMaxBackupEntries);
    if (!listing.ok) {
        problem = QStringLiteral("不是有效的ZIP文件");
        return std::nullopt;
    }
    const QStringList allowed = StateFileNames();
    std::map<QString, QByteArray> files;
    for (const ZipEntry& entry : listing.entries) {
        const QString name = QString::fromStdString(entry.name);
        // A folder, a name not stored exactly, a name outside StateFileNames or a repeated name
        // rejects the whole archive, so a restore never writes part of a foreign file set.
        if (entry.folder || !entry.nameIsExact || !allowed.contains(name) || files.count(name)) {
            problem = QStringLiteral("其中的“%1”不是本工具备份的文件").arg(name);
            return std::nullopt;
        }
        // The size from the directory is checked before any bytes are gathered, so an oversized
        // entry is refused without reading it.
        if (entry.size > std::uint64_t(kMaxBackupSize)) {
            problem = QStringLiteral("其中的 %1 太大").arg(name);
            return std::nullopt;
        }
        std::string bytes, error;
        // Each chunk is appended to bytes; returning true lets the reader go on to the next chunk.
        const bool read = ReadZipEntry(source, entry, [&](const char* data, std::size_t size, std::string&) {
            bytes.append(data, size);
            return true;
        }, error);
        if (!read) {
            problem = QStringLiteral("其中的 %1 已损坏").arg(name);
            return std::nullopt;
        }
        files[name] = QByteArray::fromStdString(bytes);
    }
    // An archive without entries is refused too, so a returned map always holds at least one file.
    if (files.empty()) {
        problem = QStringLiteral("其中没有任何本工具的文件");
        return std::nullopt;
    }
    return files;
}

} // namespace

void TMainFrm::BuildDataFolderBox(QBoxLayout* page)
{
    // Two compact rows under the notice: the fixed window has no room for another framed box.
    auto* grid = new QGridLayout;
    // No margins, so the two rows line up with the page's other controls.
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    QWidget* box = TabSheet1;
    DataDirLabel = new QLabel(box);
    DataDirLabel->setObjectName("DataDirLabel");
    DataDirLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DataDirLabel->setMinimumWidth(10);
    // Ignored width lets a long path shrink instead of widening the window; the full path stays in
    // the tooltip.
    DataDirLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    OpenDataDirBtn = MakeButton("OpenDataDirBtn", QStringLiteral("打开文件夹"), box);
    MoveDataBtn = MakeButton("MoveDataBtn", QStringLiteral("迁移到…"), box);
    KeyFingerprintLabel = new QLabel(box);
    KeyFingerprintLabel->setObjectName("KeyFingerprintLabel");
    KeyFingerprintLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    BackupBtn = MakeButton("BackupBtn", QStringLiteral("备份签名密钥与配置…"), box);
    RestoreBtn = MakeButton("RestoreBtn", QStringLiteral("恢复…"), box);
    grid->addWidget(new QLabel(QStringLiteral("数据文件夹："), box), 0, 0);
    grid->addWidget(DataDirLabel, 0, 1);
    grid->addWidget(OpenDataDirBtn, 0, 2);
    grid->addWidget(MoveDataBtn, 0, 3);
    // The fingerprint spans columns 0 and 1, so Backup and Restore sit under Open and Move.
    grid->addWidget(KeyFingerprintLabel, 1, 0, 1, 2);
    grid->addWidget(BackupBtn, 1, 2);
    grid->addWidget(RestoreBtn, 1, 3);
    // Column 1, the path, takes all spare width.
    grid->setColumnStretch(1, 1);
    page->addLayout(grid);

    // Configures dialogs that must already exist when this is called.
    BackupSaveDialog->Title = QStringLiteral("备份签名密钥与配置");
    BackupSaveDialog->Filters = {QStringLiteral("备份文件 (*.zip)")};
    BackupSaveDialog->DefaultSuffix = QStringLiteral("zip");
    RestoreOpenDialog->Title = QStringLiteral("恢复签名密钥与配置");
    RestoreOpenDialog->Filters = {QStringLiteral("备份文件 (*.zip)"), QStringLiteral("全部文件 (*)")};

    Connect(OpenDataDirBtn, &TMainFrm::OpenDataDirBtnClick);
    Connect(MoveDataBtn, &TMainFrm::MoveDataBtnClick);
    Connect(BackupBtn, &TMainFrm::BackupBtnClick);
    Connect(RestoreBtn, &TMainFrm::RestoreBtnClick);
}

void TMainFrm::ShowDataFolder()
{
    const QString dir = Shown(AppDir());
    // An empty problem means the folder can be written.
    const bool writable = !FolderWriteProblem(AppDir());
    DataDirLabel->setText(writable ? dir : QStringLiteral("（不能写入）") + dir);
    DataDirLabel->setToolTip(dir);
    QPalette palette = DataDirLabel->palette();
    // The normal text colour is put back when writable, so a folder that becomes writable after a
    // move loses the red.
    palette.setColor(QPalette::WindowText, writable ? this->palette().color(QPalette::WindowText) : QColor(Qt::red));
    DataDirLabel->setPalette(palette);
    // Moving is for a folder that cannot be written; otherwise the state stays where it is.
    MoveDataBtn->setEnabled(!writable && !UserDataFolder().isEmpty());
    // The fingerprint is worked out afresh on each call, so it follows a restore or a new key.
    KeyFingerprintLabel->setText(QStringLiteral("签名密钥指纹：%1").arg(Fingerprint(CurrentKeyPoint())));
}

bool TMainFrm::DataFolderAllowsSaving(const QString& file)
{
    const auto problem = FolderWriteProblem(AppDir());
    if (!problem) return true;
    ShowError(QStringLiteral("数据文件夹 %1 不能写入：%2\n%3 未保存。请让这个文件夹可以写入，或在“生成登陆器”页点“迁移到…”"
                             "把配置、签名密钥和记录一起复制到 %4 并在那里继续。")
                  .arg(Shown(AppDir()), *problem, file, Shown(UserDataFolder())));
    // Refreshes the label so it shows the folder as not writable.
    ShowDataFolder();
    return false;
}

bool TMainFrm::SetAside(const QString& path, QString* keptAs)
{
    QString target = path + QStringLiteral(".bak");
    // Tries path.bak, then path.1.bak, path.2.bak and on until a name is free; isSymLink also
    // counts a link whose target is missing as taken. With Config.ini.bak and Config.ini.1.bak
    // present, the file becomes Config.ini.2.bak.
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = path + QStringLiteral(".%1.bak").arg(n);
    // On failure the original stays where it was and nothing is saved.
    if (!QFile::rename(path, target)) {
        ShowError(QStringLiteral("无法把 %1 改名为 %2，未保存。").arg(Shown(path), Shown(target)));
        return false;
    }
    if (keptAs) *keptAs = target;
    return true;
}

bool TMainFrm::PrepareSettingsWrite()
{
    const QString path = AppDir() + Utf8(kSettingsName);
    if (!DataFolderAllowsSaving(Utf8(kSettingsName))) return false;
    // The operator is asked only when Config.ini could not be read at start and still exists;
    // every other case proceeds without a question.
    if (!settingsUnreadable_ || !QFileInfo::exists(path)) return true;
    if (!AskYesNo(QStringLiteral("启动时无法读取配置文件 %1（%2），窗口中不是它的内容。\n保存会用窗口中的设置替换它；"
                                 "原来的文件会改名保存，不会删除。\n要替换吗？")
                      .arg(Shown(path), settingsProblem_)))
        return false;
    if (!SetAside(path)) return false;
    // Cleared so later saves in this run do not ask again; the unreadable file is now kept as a
    // .bak.
    settingsUnreadable_ = false;
    return true;
}

bool TMainFrm::LauncherTargetAllowed(const QString& path, bool replaces)
{
    // The tool's own files are refused outright, even when the launcher would only be appended.
    if (const auto own = OwnFileAt(path)) {
        ShowError(QStringLiteral("不能把登陆器保存为 %1：它是本工具自己的文件 %2，替换它会丢失配置、签名密钥、"
                                 "列表或本程序。\n请另选一个文件名，登陆器未生成。")
                      .arg(Shown(path), Shown(*own)));
        return false;
    }
    // Another look appends its record to the operator's own launcher: nothing is replaced.
    if (!replaces || !QFileInfo::exists(path) || QFileInfo(path).isDir() || EndsInLauncherRecord(path)) return true;
    return AskYesNo(QStringLiteral("%1 已经存在，而且不是本工具生成的登陆器。\n要用新生成的登陆器替换它吗？（原来的内容会丢失）")
                        .arg(Shown(path)));
}

void TMainFrm::OpenDataDirBtnClick()
{
    OpenFolder(AppDir());
}

void TMainFrm::MoveDataBtnClick()
{
    const QString from = AppDir();
    // The trailing slash lets file names be appended directly.
    const QString to = QDir(UserDataFolder()).absolutePath() + QLatin1Char('/');
    // Canonical paths make the same folder reached by another spelling or a link count as the
    // current one.
    if (UserDataFolder().isEmpty() || QFileInfo(from).canonicalFilePath() == QFileInfo(to).canonicalFilePath()) {
        ShowInfo(QStringLiteral("数据文件夹已经是 %1。").arg(Shown(from)));
        return;
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(to)) {
        ShowError(QStringLiteral("无法创建文件夹 %1，未迁移。").arg(Shown(to)));
        return;
    }
    if (const auto problem = FolderWriteProblem(to)) {
        ShowError(QStringLiteral("文件夹 %1 不能写入：%2\n未迁移。").arg(Shown(to), *problem));
        return;
    }
    // Everything the tool keeps or wrote moves together: the state, the lists with their
    // signatures, and the key pairs set aside by a regeneration.
    QStringList names = StateFileNames();
    names << QStringLiteral("List.txt") << QStringLiteral("List.txt.sig") << QStringLiteral("PatchList.txt")
          << QStringLiteral("PatchList.txt.sig");
    // Key pairs set aside by a regeneration are found by this name pattern.
    names << QDir(from).entryList({QStringLiteral("ListSignKey-*.pem")}, QDir::Files, QDir::Name);
    std::vector<std::pair<QString, QByteArray>> files;
    QStringList conflicts;
    for (const QString& name : names) {
        // Missing files are skipped rather than treated as errors.
        if (!QFileInfo::exists(from + name)) continue;
        QString problem;
        const auto bytes = ReadBytes(from + name, &problem);
        if (!bytes) {
            ShowError(QStringLiteral("无法读取 %1：%2\n未迁移。").arg(Shown(from + name), problem));
            return;
        }
        // A target file with equal bytes is fine; one that differs or cannot be read is a
        // conflict. Every file is read and checked before anything is written, so a refusal leaves
        // the target untouched.
        if (QFileInfo::exists(to + name) && ReadBytes(to + name, nullptr) != bytes) conflicts << Shown(to + name);
        files.emplace_back(name, *bytes);
    }
    if (files.empty()) {
        ShowInfo(QStringLiteral("数据文件夹 %1 中没有需要迁移的文件。").arg(Shown(from)));
        return;
    }
    if (!conflicts.isEmpty()) {
        ShowError(QStringLiteral("%1 中已经有内容不同的同名文件：\n%2\n为免混用两套配置或密钥，未迁移。"
                                 "请先确认这些文件是否还有用，把它们移到别处后再迁移。")
                      .arg(Shown(to), conflicts.join('\n')));
        return;
    }
    QStringList list;
    for (const auto& f : files) list << f.first;
    if (!AskYesNo(QStringLiteral("将把 %1 中的下列文件复制到 %2，以后本工具在那里读取和保存：\n%3\n"
                                 "原文件夹中的文件保持不动。要迁移吗？")
                      .arg(Shown(from), Shown(to), list.join(QStringLiteral("、")))))
        return;
    for (const auto& [name, bytes] : files) {
        // Copying stops at the first failed write; files already copied stay, but without the
        // marker the next start keeps the old folder.
        if (!WriteFileOrShowError(to + name, View(bytes))) return;
    }
    // The marker comes last: until it is there, the next start still uses the program folder.
    if (!WriteFileOrShowError(to + Utf8(kMovedMarkerName), QDir::cleanPath(from).toUtf8().toStdString())) return;
    // Later reads and saves in this run go to the new folder, and instance_ is given that folder
    // too.
    SetAppDirOverride(to);
    instance_->acquire(AppDir());
    ShowDataFolder();
    ShowInfo(QStringLiteral("已把配置、签名密钥和记录复制到 %1，以后本工具在那里保存。\n请用“打开文件夹”确认；"
                            "原来的 %2 中的文件已不再使用。")
                 .arg(Shown(to), Shown(from)));
}

void TMainFrm::BackupBtnClick()
{
    std::vector<StoredFile> files;
    QStringList names;
    std::optional<std::string> point;
    // Only the state files go into a backup; lists and set-aside key pairs do not.
    for (const QString& name : StateFileNames()) {
        const QString path = AppDir() + name;
        if (!QFileInfo::exists(path)) continue;
        QString problem;
        const auto bytes = ReadBytes(path, &problem);
        if (!bytes) {
            ShowError(QStringLiteral("无法读取 %1：%2\n未备份。").arg(Shown(path), problem));
            return;
        }
        if (name == Utf8(kPublicKeyName)) {
            KeyProblem keyProblem;
            std::string error;
            // The point is needed only for the fingerprint in the message; a public key that does
            // not parse leaves it empty and shows "无", and the backup still goes ahead.
            point = PublicPointOfPem(View(*bytes), keyProblem, error);
        }
        files.push_back({name.toStdString(), bytes->toStdString()});
        names << name;
    }
    if (files.empty()) {
        ShowInfo(QStringLiteral("数据文件夹 %1 中还没有可以备份的文件（Config.ini、签名密钥、记录）。").arg(Shown(AppDir())));
        return;
    }
    // All files are read before the dialog opens, so a read error ends things before a path is
    // asked for.
    if (!BackupSaveDialog->Execute(this)) return;
    const QString path = BackupSaveDialog->FileName;
    if (const auto own = OwnFileAt(path)) {
        ShowError(QStringLiteral("不能把备份保存为 %1：它是本工具自己的文件 %2。\n请另选一个文件名，未备份。").arg(Shown(path), Shown(*own)));
        return;
    }
    if (QFileInfo::exists(path)
        && !AskYesNo(QStringLiteral("%1 已经存在。\n要用新的备份替换它吗？").arg(Shown(path))))
        return;
    // The archive is stamped with the current local time; an empty result means the files were too
    // large for it.
    const auto archive = StoredZip(files, DosDateTime(QDateTime::currentDateTime()));
    if (!archive) {
        ShowError(QStringLiteral("要备份的文件太大，未备份。"));
        return;
    }
    if (!WriteFileOrShowError(path, *archive)) return;
    ShowInfo(QStringLiteral("已备份到 %1：\n%2\n签名密钥指纹：%3\n请把它保存在网站以外的安全位置，并另外记住签名私钥的密码："
                            "备份中的私钥只能用这个密码打开。需要时在“生成登陆器”页点“恢复…”。")
                 .arg(Shown(path), names.join(QStringLiteral("、")), Fingerprint(point)));
}

void TMainFrm::RestoreBtnClick()
{
    // Checked first, so a folder that cannot be written ends the restore before a file is even
    // chosen.
    if (!DataFolderAllowsSaving(QStringLiteral("恢复的文件"))) return;
    if (!RestoreOpenDialog->Execute(this)) return;
    const QString path = RestoreOpenDialog->FileName;
    const QFileInfo info(path);
    // The type and size are checked before reading, so a large or special file is never loaded.
    if (!info.isFile() || info.size() > kMaxBackupSize) {
        ShowError(QStringLiteral("%1 不是本工具的备份文件，未恢复任何文件。").arg(Shown(path)));
        return;
    }
    QString problem;
    const auto archive = ReadBytes(path, &problem);
    if (!archive) {
        ShowError(QStringLiteral("无法读取 %1：%2\n未恢复任何文件。").arg(Shown(path), problem));
        return;
    }
    auto files = ReadBackup(*archive, problem);
    if (!files) {
        ShowError(QStringLiteral("%1 不是本工具的备份文件（%2），未恢复任何文件。").arg(Shown(path), problem));
        return;
    }

    std::optional<std::string> restoredPoint;
    // A public key in the backup must parse; a broken one stops the restore before anything is
    // written.
    if (const auto pub = files->find(Utf8(kPublicKeyName)); pub != files->end()) {
        KeyProblem keyProblem;
        std::string error;
        restoredPoint = PublicPointOfPem(View(pub->second), keyProblem, error);
        if (!restoredPoint) {
            ShowError(QStringLiteral("%1 中的签名公钥已损坏，未恢复任何文件。").arg(Shown(path)));
            return;
        }
    }
    const auto currentPoint = CurrentKeyPoint();
    QStringList names;
    for (const auto& [name, bytes] : *files) names << name;
    QString question = QStringLiteral("将从 %1 恢复：\n%2\n备份中的签名密钥指纹：%3\n")
                           .arg(Shown(path), names.join(QStringLiteral("、")), Fingerprint(restoredPoint));
    // The key warning appears only when both the backup's key and the current key are known and
    // differ.
    if (restoredPoint && currentPoint && *restoredPoint != *currentPoint)
        question += QStringLiteral("\n注意：这不是本工具现在的签名密钥（指纹 %1）。已发给玩家的登陆器如果带的是现在的密钥，"
                                   "恢复后发布的列表会被它们拒绝（不显示服务器、不做更新），必须给每位玩家换发重新生成的登陆器。"
                                   "现在的密钥文件会改名保存，不会删除。\n")
                        .arg(Fingerprint(currentPoint));
    const QStringList unsaved = UnsavedTabs();
    if (!unsaved.isEmpty())
        question += QStringLiteral("\n下列页面尚未保存的修改会被备份中的内容替换：%1。\n").arg(unsaved.join(QStringLiteral("、")));
    question += QStringLiteral("\n数据文件夹 %1 中内容不同的同名文件会改名保存。要恢复吗？").arg(Shown(AppDir()));
    if (!AskYesNo(question)) return;

    // The sequence never goes back: a later publication here must still be newer than any before.
    if (auto seq = files->find(Utf8(kSequenceName)); seq != files->end()) {
        // The larger of the two sequences is written: a backup holding 12 and a local file holding
        // 20 give 20. A value that does not parse counts as 0.
        std::uint64_t last = ParseSequenceState(View(seq->second)).value_or(0);
        if (const auto here = ReadWholeFile(NativePath(AppDir() + Utf8(kSequenceName))))
            last = std::max(last, ParseSequenceState(*here).value_or(0));
        seq->second = QByteArray::fromStdString(SequenceStateText(last));
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QStringList kept;
    // The first pass only sets aside files that exist and differ; identical files stay as they
    // are. The second pass writes every file from the backup.
    for (const auto& [name, bytes] : *files) {
        const QString target = AppDir() + name;
        if (!QFileInfo::exists(target) || ReadBytes(target, nullptr) == bytes) continue;
        // A key pair is set aside as a regeneration sets it aside; any other file as ".bak".
        QString keptAs;
        if (name == Utf8(kPrivateKeyName) || name == Utf8(kPublicKeyName)) {
            // The timestamp is put in after "ListSignKey", so the result has a "ListSignKey-" name
            // like the key pairs a regeneration sets aside.
            keptAs = AppDir() + QStringLiteral("ListSignKey-") + stamp + name.mid(QStringLiteral("ListSignKey").size());
            // An existing name is never overwritten; on failure, files already set aside stay
            // renamed and nothing is written.
            if (QFileInfo::exists(keptAs) || !QFile::rename(target, keptAs)) {
                ShowError(QStringLiteral("无法把 %1 改名为 %2，未恢复其余文件。").arg(Shown(target), Shown(keptAs)));
                return;
            }
        } else if (!SetAside(target, &keptAs)) {
            return;
        }
        kept << Shown(keptAs);
    }
    for (const auto& [name, bytes] : *files)
        if (!WriteFileOrShowError(AppDir() + name, View(bytes))) return;

    // The cached unlocked key is dropped, so the next signing reads the restored key and asks its
    // passphrase again.
    operatorKey_.reset();
    ReloadFromDataFolder();
    ShowInfo(QStringLiteral("已从 %1 恢复：\n%2\n签名密钥指纹：%3%4")
                 .arg(Shown(path), names.join(QStringLiteral("、")), Fingerprint(restoredPoint),
                     kept.isEmpty() ? QString() : QStringLiteral("\n原来的文件已改名保存为：\n") + kept.join('\n')));
}

void TMainFrm::ReloadFromDataFolder()
{
    // The table and the invalid-field records are cleared first, so nothing from before the
    // restore remains or is reported.
    ListView1->clear();
    tableKeepsBytes_ = false;
    invalidGbkKeys_.clear();
    invalidGbkKeyCount_ = 0;
    LoadSettings();
    // Reset so that only this reload's result decides whether the record counts as failed.
    recordLoadFailed_ = false;
    LoadPatchRecord();
    // The saved states are taken after loading, so the close check sees no unsaved changes right
    // after a reload.
    savedLauncherState_ = LauncherTabState();
    savedServerState_ = ServerTabState();
    savedPatchState_ = PatchTabState();
    ShowDataFolder();
}
