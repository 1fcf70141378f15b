// Signed lists: the operator's key beside Config.ini, its public half in every new launcher, and a
// signature beside every list the tool publishes while "签名更新列表" is on.
#include "Gbk.h"
#include "Main.h"
#include "Reasons.h"

#include "util/FileIo.h"
#include "util/ListSignature.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

const char kPrivateKeyName[] = "ListSignKey.pem";
const char kPublicKeyName[] = "ListSignKey.pub.pem";
const char kSequenceName[] = "ListSignSequence.txt";
constexpr qsizetype kMinPassphrase = 8;

QString KeyPath(const char* name)
{
    return AppDir() + QString::fromLatin1(name);
}

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

std::optional<std::string> TMainFrm::OperatorPublicPoint()
{
    if (operatorKey_) return operatorKey_->publicPoint();
    KeyProblem problem;
    std::string error;
    if (auto point = ReadPublicPoint(NativePath(KeyPath(kPublicKeyName)), problem, error)) return point;
    if (problem == KeyProblem::Missing && QFileInfo::exists(KeyPath(kPrivateKeyName))) {
        // The public file was lost: the private key still knows its public half.
        if (const OperatorKey* key = UnlockOperatorKey()) return key->publicPoint();
        return std::nullopt;
    }
    if (problem != KeyProblem::Missing) {
        ShowError(QStringLiteral("无法读取签名公钥 %1：%2").arg(Shown(KeyPath(kPublicKeyName)), ReasonText(error)));
        return std::nullopt;
    }
    if (const OperatorKey* key = UnlockOperatorKey()) return key->publicPoint();
    return std::nullopt;
}

const OperatorKey* TMainFrm::UnlockOperatorKey()
{
    if (operatorKey_) return &*operatorKey_;
    const QString privatePath = KeyPath(kPrivateKeyName);
    const QString caption = QStringLiteral("签名密钥");
    KeyProblem problem;
    std::string error;
    QString passphrase;
    if (QFileInfo::exists(privatePath)) {
        if (!bsSkinInputDialog1->PasswordQuery(this, caption, QStringLiteral("请输入签名私钥的密码："), passphrase)) {
            ShowError(QStringLiteral("未输入签名私钥的密码，未签名任何文件"));
            return nullptr;
        }
        const QByteArray bytes = passphrase.toUtf8();
        operatorKey_ = OperatorKey::Load(NativePath(privatePath), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), problem, error);
        if (!operatorKey_) {
            if (problem == KeyProblem::WrongPassphrase)
                ShowError(QStringLiteral("签名私钥的密码不正确，未签名任何文件"));
            else
                ShowError(QStringLiteral("无法读取签名私钥 %1：%2").arg(Shown(privatePath), ReasonText(error)));
            return nullptr;
        }
        return &*operatorKey_;
    }

    // First use: a new key pair, protected by a passphrase the operator types twice.
    if (!bsSkinInputDialog1->PasswordQuery(this, caption,
            QStringLiteral("首次签名需要生成签名密钥。\n请设置签名私钥的密码（至少%1个字符）：").arg(kMinPassphrase), passphrase)) {
        ShowError(QStringLiteral("未设置密码，未生成签名密钥"));
        return nullptr;
    }
    if (passphrase.size() < kMinPassphrase) {
        ShowError(QStringLiteral("签名私钥的密码至少需要%1个字符，未生成签名密钥").arg(kMinPassphrase));
        return nullptr;
    }
    QString again;
    if (!bsSkinInputDialog1->PasswordQuery(this, caption, QStringLiteral("请再次输入签名私钥的密码："), again) || again != passphrase) {
        ShowError(QStringLiteral("两次输入的密码不一致，未生成签名密钥"));
        return nullptr;
    }
    const QByteArray bytes = passphrase.toUtf8();
    operatorKey_ = OperatorKey::Create(NativePath(privatePath), NativePath(KeyPath(kPublicKeyName)),
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), problem, error);
    if (!operatorKey_) {
        ShowError(QStringLiteral("生成签名密钥失败：%1").arg(ReasonText(error)));
        return nullptr;
    }
    ShowInfo(QStringLiteral("已生成签名密钥：\n%1\n%2\n请务必另外备份 %3 并牢记其密码："
                            "没有它，已发给玩家的登陆器将不再接受任何新的列表。")
                 .arg(Shown(privatePath), Shown(KeyPath(kPublicKeyName)), QString::fromLatin1(kPrivateKeyName)));
    return &*operatorKey_;
}

bool TMainFrm::WritePublishedList(const QString& path, const std::string& content)
{
    if (!SignListsChk->isChecked()) return WriteFileOrShowError(path, content);

    const OperatorKey* key = UnlockOperatorKey();
    if (!key) return false;
    // The sequence grows with every publication, even when the clock went back.
    const QString sequencePath = KeyPath(kSequenceName);
    std::uint64_t last = 0;
    if (const auto text = ReadWholeFile(NativePath(sequencePath)))
        last = ParseSequenceState(*text).value_or(0);
    const auto now = static_cast<std::uint64_t>(QDateTime::currentSecsSinceEpoch());
    ListSignature signature;
    signature.name = QFileInfo(path).fileName().toStdString();
    signature.sequence = NextSequence(now, last);
    signature.signature = key->sign(SignedPrefix(signature.name, signature.sequence), content);
    if (signature.signature.empty()) {
        ShowError(QStringLiteral("签名失败，%1 未写入").arg(Shown(path)));
        return false;
    }
    // The sequence is kept before anything is published, so that no number is ever used twice.
    return WriteFileOrShowError(sequencePath, SequenceStateText(signature.sequence))
        && WriteFileOrShowError(path, content)
        && WriteFileOrShowError(path + QStringLiteral(".sig"), SignatureFileText(signature));
}

QString TMainFrm::UploadNames(const QString& listName) const
{
    if (!SignListsChk->isChecked()) return listName;
    return QStringLiteral("%1 和 %1.sig").arg(listName);
}
