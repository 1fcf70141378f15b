// Signed lists: the operator's key beside Config.ini, its public half in every new launcher, and a
// signature beside every list the tool publishes while "签名更新列表" is on.
//
// Every launcher handed out trusts exactly one key. So once a key has been used the tool never
// makes another by itself: a missing private key, or a private and public file that are not one
// pair, stop the step with a message. A new key is made on purpose only ("重新生成签名密钥").
#include "Gbk.h"
#include "ListWriting.h"
#include "Main.h"
#include "Reasons.h"

#include "util/FileIo.h"
#include "util/HUtil32.h"
#include "util/ListSignature.h"
#include "util/Profile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Shortest passphrase CreateKeyPair accepts, counted in QString UTF-16 units, not bytes. Eight
// Chinese characters pass, and reach OpenSSL as 24 UTF-8 bytes.
constexpr qsizetype kMinPassphrase = 8;

QString KeyPath(const char* name)
{
    // AppDir() is joined with no separator added, so it has to end in one. RegenerateKeyBtnClick
    // also passes a name prefix here, not a whole name.
    return AppDir() + QString::fromLatin1(name);
}

QString Shown(const QString& path)
{
    // Path as shown in messages, with the platform's own separators.
    return QDir::toNativeSeparators(path);
}

std::string_view Bytes(const QByteArray& bytes)
{
    // A view over the bytes without copying them. It is valid only while the QByteArray lives,
    // which is why callers keep the UTF-8 passphrase in a named local first.
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString SettingsPath()
{
    // SignListsChkClick tests this path only for existence, to choose between writing two keys and
    // saving all launcher settings.
    return AppDir() + QStringLiteral("Config.ini");
}


// The data folder, and the other place the tool's state may lie: a key found in either is a key
// the launchers handed out may carry.
QStringList KeyFolders()
{
    // The data folder always comes first; KeyInUseEvidence depends on that order when it skips it
    // with mid(1).
    QStringList folders{AppDir()};
    if (const QString other = OtherDataFolder(); !other.isEmpty()) folders << other;
    return folders;
}

} // namespace

// Builds a "、"-joined list of the shown places that prove a key has been used. These are a public
// key or sequence file in either folder, a key id recorded in either Config.ini, or a private key
// in the other folder. Empty text means no trace was found.
QString TMainFrm::KeyInUseEvidence() const
{
    QStringList evidence;
    for (const QString& folder : KeyFolders()) {
        for (const char* name : {kPublicKeyName, kSequenceName})
            if (QFileInfo::exists(folder + QString::fromLatin1(name))) evidence << Shown(folder + QString::fromLatin1(name));
        // A key id recorded in a folder's Config.ini counts as evidence even when no key file is
        // left there.
        if (!RecordedKeyId(folder).empty())
            evidence << QStringLiteral("%1 中记录的已生成登陆器所带的密钥（%2）")
                            .arg(Shown(folder + QStringLiteral("Config.ini")), QString::fromLatin1(kKeyIdKey));
    }
    // A private key beside another Config.ini is evidence too; the data folder's own is looked at
    // by the caller.
    for (const QString& folder : KeyFolders().mid(1))
        if (QFileInfo::exists(folder + QString::fromLatin1(kPrivateKeyName)))
            evidence << Shown(folder + QString::fromLatin1(kPrivateKeyName));
    return evidence.join(QStringLiteral("、"));
}

bool TMainFrm::KeyExists() const
{
    // The data folder's own private key is tested here because KeyInUseEvidence leaves it out.
    return QFileInfo::exists(KeyPath(kPrivateKeyName)) || !KeyInUseEvidence().isEmpty();
}

std::optional<std::string> TMainFrm::OperatorPublicPoint()
{
    // Unlocking may prompt for the passphrase or create the first pair. It returns null when the
    // operator cancels or a check fails, with the message already shown.
    const OperatorKey* key = UnlockOperatorKey();
    if (!key) return std::nullopt;
    return key->publicPoint();
}

bool TMainFrm::RememberLauncherKey(const std::string& point)
{
    // The id is the point written as hex. When the same id is already recorded, true is returned
    // without writing, so repeated launcher builds leave Config.ini alone.
    const std::string id = ByteToHexText(point);
    if (RecordedKeyId(AppDir()) == id) return true;
    return WriteSettings({{kKeyIdKey, id}});
}

// Asks for the passphrase twice and writes a new pair at the data folder's key paths. Each refusal
// shows its own message and returns nullopt. Records no key id itself; RegenerateKeyBtnClick does
// that after a successful create.
std::optional<OperatorKey> TMainFrm::CreateKeyPair(const QString& firstPrompt)
{
    if (!DataFolderAllowsSaving(QString::fromLatin1(kPrivateKeyName))) return std::nullopt;
    const QString caption = QStringLiteral("签名密钥");
    QString passphrase;
    if (!bsSkinInputDialog1->PasswordQuery(this, caption,
            firstPrompt + QStringLiteral("\n请设置签名私钥的密码（至少%1个字符）：").arg(kMinPassphrase), passphrase)) {
        ShowError(QStringLiteral("未设置密码，未生成签名密钥"));
        return std::nullopt;
    }
    // The length check comes before the second prompt, so a short passphrase is refused without
    // asking again.
    if (passphrase.size() < kMinPassphrase) {
        ShowError(QStringLiteral("签名私钥的密码至少需要%1个字符，未生成签名密钥").arg(kMinPassphrase));
        return std::nullopt;
    }
    QString again;
    // A cancel at the second prompt and a mismatch get the same message.
    if (!bsSkinInputDialog1->PasswordQuery(this, caption, QStringLiteral("请再次输入签名私钥的密码："), again) || again != passphrase) {
        ShowError(QStringLiteral("两次输入的密码不一致，未生成签名密钥"));
        return std::nullopt;
    }
    KeyProblem problem;
    std::string error;
    const QByteArray bytes = passphrase.toUtf8();
    auto key = OperatorKey::Create(NativePath(KeyPath(kPrivateKeyName)), NativePath(KeyPath(kPublicKeyName)),
        Bytes(bytes), problem, error);
    // The message says no file was written, which holds because Create removes its private file
    // again when the public write fails.
    if (!key) ShowError(QStringLiteral("生成签名密钥失败：%1\n未写入任何文件。").arg(ReasonText(error)));
    return key;
}

// Returns the key cached this session if there is one. Otherwise it creates a first pair when
// there is no private key and no trace of use. In every other case it asks for the passphrase,
// loads the private key and checks it against the public file and recorded id. The pointer refers
// into operatorKey_ and is valid until that is reset or replaced.
const OperatorKey* TMainFrm::UnlockOperatorKey()
{
    if (operatorKey_) return &*operatorKey_;
    const QString privatePath = KeyPath(kPrivateKeyName);
    const QString publicPath = KeyPath(kPublicKeyName);

    // A missing private key with any trace of use stops here instead of making a key, because
    // launchers already handed out accept only the old key.
    if (!QFileInfo::exists(privatePath)) {
        const QString evidence = KeyInUseEvidence();
        if (!evidence.isEmpty()) {
            ShowError(QStringLiteral("找不到签名私钥 %1。\n已经用过签名密钥（%2），已发给玩家的登陆器只接受这把密钥签名的列表，"
                                     "因此本工具不会自动生成新密钥。\n请把备份的 %3 复制为 %1 后重试（有备份文件时也可以在"
                                     "“生成登陆器”页点“恢复…”）；确实要换用新密钥时，"
                                     "请点“重新生成签名密钥”（之后必须给所有玩家换发新登陆器）。\n本次未写入任何文件。")
                          .arg(Shown(privatePath), evidence, QString::fromLatin1(kPrivateKeyName)));
            return nullptr;
        }
        // First use: a new key pair, protected by a passphrase the operator types twice.
        auto key = CreateKeyPair(QStringLiteral("首次签名需要生成签名密钥。"));
        if (!key) return nullptr;
        operatorKey_ = std::move(key);
        ShowDataFolder();
        ShowInfo(QStringLiteral("已生成签名密钥：\n%1\n%2\n请务必另外备份 %3 并牢记其密码："
                                "没有它，已发给玩家的登陆器将不再接受任何新的列表。")
                     .arg(Shown(privatePath), Shown(publicPath), QString::fromLatin1(kPrivateKeyName)));
        return &*operatorKey_;
    }

    QString passphrase;
    if (!bsSkinInputDialog1->PasswordQuery(this, QStringLiteral("签名密钥"), QStringLiteral("请输入签名私钥的密码："), passphrase)) {
        ShowError(QStringLiteral("未输入签名私钥的密码，未签名任何文件"));
        return nullptr;
    }
    KeyProblem problem;
    std::string error;
    const QByteArray bytes = passphrase.toUtf8();
    auto key = OperatorKey::Load(NativePath(privatePath), Bytes(bytes), problem, error);
    if (!key) {
        // Only a wrong passphrase gets the short message. A missing, unreadable or non-P-256 file
        // gets the restore-from-backup message with its reason.
        if (problem == KeyProblem::WrongPassphrase)
            ShowError(QStringLiteral("签名私钥的密码不正确，未签名任何文件"));
        else
            ShowError(QStringLiteral("无法读取签名私钥 %1：%2\n请从备份中恢复 %3。本次未写入任何文件。")
                          .arg(Shown(privatePath), ReasonText(error), QString::fromLatin1(kPrivateKeyName)));
        return nullptr;
    }
    std::string checkError;
    // Each KeyPairFault stops with its own message. For an unreadable or mismatched public file,
    // the messages tell the operator that deleting it lets the tool write it again from the
    // private key.
    switch (CheckKeyPair(*key, AppDir(), checkError)) {
    case KeyPairFault::None:
        break;
    case KeyPairFault::PublicUnreadable:
        ShowError(QStringLiteral("无法读取签名公钥 %1：%2\n请从备份中恢复与 %3 配对的 %4，"
                                 "或删除它，本工具会根据私钥重新写出。本次未写入任何文件。")
                      .arg(Shown(publicPath), ReasonText(checkError), QString::fromLatin1(kPrivateKeyName),
                          QString::fromLatin1(kPublicKeyName)));
        return nullptr;
    case KeyPairFault::NotAPair:
        ShowError(QStringLiteral("签名私钥 %1 与签名公钥 %2 不是同一对密钥，本次未写入任何文件。\n"
                                 "请从备份中恢复成对的 %3 和 %4；若私钥正是已发给玩家的登陆器所用的密钥，"
                                 "也可以删除 %4，本工具会根据私钥重新写出它。")
                      .arg(Shown(privatePath), Shown(publicPath), QString::fromLatin1(kPrivateKeyName),
                          QString::fromLatin1(kPublicKeyName)));
        return nullptr;
    case KeyPairFault::NotTheLaunchersKey:
        ShowError(QStringLiteral("签名私钥 %1 不是本工具生成的登陆器所带的密钥（见 Config.ini 中的 %2），"
                                 "用它签名的列表会被这些登陆器拒绝。本次未写入任何文件。\n"
                                 "请从备份中恢复原来的 %3 和 %4。")
                      .arg(Shown(privatePath), QString::fromLatin1(kKeyIdKey), QString::fromLatin1(kPrivateKeyName),
                          QString::fromLatin1(kPublicKeyName)));
        return nullptr;
    case KeyPairFault::PublicNotWritten:
        ShowError(QStringLiteral("无法写出签名公钥 %1：%2\n本次未写入其他文件。").arg(Shown(publicPath), ReasonText(checkError)));
        return nullptr;
    }
    // Only a key that passed every check is cached, so later lists in the session are signed
    // without another prompt.
    operatorKey_ = std::move(key);
    return &*operatorKey_;
}

// Replaces the key pair on purpose. The old files are renamed with a timestamp, a new pair is
// made, and its point is recorded as the key id. Any failure after the renames puts the old files
// back under their names.
void TMainFrm::RegenerateKeyBtnClick()
{
    const QString privatePath = KeyPath(kPrivateKeyName);
    const QString publicPath = KeyPath(kPublicKeyName);
    if (!DataFolderAllowsSaving(QString::fromLatin1(kPrivateKeyName))) return;
    // hadKey only decides whether to ask for confirmation; with no key and no trace the new pair
    // is made straight away.
    const bool hadKey = KeyExists();
    if (hadKey
        && !AskYesNo(QStringLiteral("重新生成签名密钥后，已发给玩家的所有登陆器都会拒绝新发布的列表（不显示服务器、不做更新），"
                                    "必须给每位玩家换发重新生成的登陆器。\n原来的密钥文件会改名保存，不会删除。\n"
                                    "确定要重新生成签名密钥吗？")))
        return;
    // The passphrase first, so that a cancel leaves every file as it was.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The names carry a timestamp to the second, so two regenerations within one second would pick
    // the same names. The existence check below refuses that case.
    const QString keptPrivate = KeyPath("ListSignKey-") + stamp + QStringLiteral(".pem");
    const QString keptPublic = KeyPath("ListSignKey-") + stamp + QStringLiteral(".pub.pem");
    const auto keep = [&](const QString& from, const QString& to) {
        // A source that does not exist counts as set aside, so a half pair can still be replaced.
        if (!QFileInfo::exists(from) || QFile::rename(from, to)) return true;
        ShowError(QStringLiteral("无法把 %1 改名为 %2，未生成新的签名密钥").arg(Shown(from), Shown(to)));
        return false;
    };
    // QFile::rename does not overwrite an existing target, so a taken name is refused before
    // anything is moved.
    if (QFileInfo::exists(keptPrivate) || QFileInfo::exists(keptPublic)) {
        ShowError(QStringLiteral("%1 已存在，请稍后再试").arg(Shown(keptPrivate)));
        return;
    }
    // The old pair is set aside before the new one is made, and put back when making it fails.
    if (!keep(privatePath, keptPrivate)) return;
    // If the public file cannot be moved, the private key is renamed back so the pair stays
    // together.
    if (!keep(publicPath, keptPublic)) {
        QFile::rename(keptPrivate, privatePath);
        return;
    }
    // The old key is dropped from the cache. If creating the new one fails, the restored files are
    // loaded and checked again on the next signing.
    operatorKey_.reset();
    auto key = CreateKeyPair(QStringLiteral("将生成新的签名密钥。"));
    // Creating the pair and recording its id succeed or fail together. If the id cannot be saved,
    // the new files are removed and the old ones renamed back.
    if (!key || !WriteSettings({{kKeyIdKey, ByteToHexText(key->publicPoint())}})) {
        QFile::remove(privatePath);
        QFile::remove(publicPath);
        QFile::rename(keptPrivate, privatePath);
        QFile::rename(keptPublic, publicPath);
        return;
    }
    operatorKey_ = std::move(key);
    ShowDataFolder();
    QString kept;
    // Each kept name is shown only for a file that existed and was renamed.
    if (QFileInfo::exists(keptPrivate)) kept += QStringLiteral("\n原来的密钥已改名保存为：\n%1").arg(Shown(keptPrivate));
    if (QFileInfo::exists(keptPublic)) kept += QStringLiteral("\n%1").arg(Shown(keptPublic));
    ShowInfo(QStringLiteral("已重新生成签名密钥：\n%1\n%2%3\n请务必另外备份 %4 并牢记其密码，"
                            "然后重新生成登陆器换发给所有玩家，并重新生成两个列表。")
                 .arg(Shown(privatePath), Shown(publicPath), kept, QString::fromLatin1(kPrivateKeyName)));
}

// Saves the box's state as soon as it changes. If saving fails, the box is set back under a
// QSignalBlocker so this handler does not run again.
void TMainFrm::SignListsChkClick()
{
    // The choice is kept at once: a choice that lasted only until the tool was closed would send
    // unsigned lists to launchers that carry the key.
    const bool on = SignListsChk->isChecked();
    bool saved;
    // With an existing Config.ini only the platform and SignLists keys are written; otherwise
    // SaveLauncherSettings is used.
    if (QFileInfo::exists(SettingsPath()))
        saved = WriteSettings({{"LauncherPlatform", PlatformKey()}, {"SignLists", on ? "1" : "0"}});
    else
        saved = SaveLauncherSettings();
    if (!saved) {
        const QSignalBlocker block(SignListsChk);
        SignListsChk->setChecked(!on);
        return;
    }
    // After a successful save, the saved-state snapshot takes the tab's current signing and
    // platform values, so it matches what was just written.
    newKeysLoaded_ = true;
    savedLauncherState_[kSavedSigning] = LauncherTabState()[kSavedSigning];
    savedLauncherState_[kSavedPlatform] = LauncherTabState()[kSavedPlatform];
}

bool TMainFrm::WritePublishedList(const QString& path, const std::string& content)
{
    if (!DataFolderAllowsSaving(QFileInfo(path).fileName())) return false;
    // The signature's name is RealFile(path) plus ".sig", the same name UploadNames shows.
    const QString sigPath = RealFile(path) + QStringLiteral(".sig");
    if (!SignListsChk->isChecked()) {
        if (KeyExists()
            && !AskYesNo(QStringLiteral("“签名更新列表”未勾选，但本工具已有签名密钥：带有这把密钥的登陆器会拒绝未签名的 %1"
                                        "（不显示服务器、不做任何更新）。\n仍要生成未签名的 %1 吗？")
                             .arg(QFileInfo(path).fileName())))
            return false;
        // The list is written before the old signature is removed. If the removal fails, the new
        // list stays on disk and false is returned, with a message asking for removal by hand.
        if (!WriteFileOrShowError(path, content)) return false;
        // A signature left beside a changed list would only make launchers refuse it as altered.
        if (QFileInfo::exists(sigPath) && !QFile::remove(sigPath)) {
            ShowError(QStringLiteral("已写入 %1，但无法删除旧的签名文件 %2，请手动删除它").arg(Shown(path), Shown(sigPath)));
            return false;
        }
        return true;
    }

    // Unlocking happens only on the signing path, so publishing with signing off never asks for
    // the passphrase.
    const OperatorKey* key = UnlockOperatorKey();
    if (!key) return false;
    // An empty result means the list and its signature were written. A fault either marks a
    // signing failure or names a file and a reason.
    const auto fault = WriteSignedList(*key, AppDir(), path, content);
    if (!fault) return true;
    if (fault->signing)
        ShowError(QStringLiteral("签名失败（加密库内部出错），%1 未写入").arg(Shown(path)));
    else
        ShowError(QStringLiteral("无法写入文件 %1：%2").arg(Shown(fault->path), ReasonText(fault->error)));
    return false;
}

QString TMainFrm::UploadNames(const QString& listName) const
{
    // Full paths: the operator copies exactly these files, wherever the data folder is.
    const QString list = RealFile(AppDir() + listName);
    // Follows the box as it is now, so it names a .sig only when the next write would make one.
    if (!SignListsChk->isChecked()) return Shown(list);
    return QStringLiteral("%1 和 %2").arg(Shown(list), Shown(list + QStringLiteral(".sig")));
}
