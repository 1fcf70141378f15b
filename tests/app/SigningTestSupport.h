// What the signing tests share: a valid tab 1, a server row, scripted passphrases, and checking a
// published list against a key the way a launcher checks it.
#pragma once

#include "AppTestSupport.h"
#include "launcher/core/ListVerify.h"

#include "util/ListSignature.h"

#include <QFile>

const QString kOperatorPass = QStringLiteral("运营者的口令 2026");

inline void FillValidLauncherTab(TMainFrm& f)
{
    f.LnkEdt->setText(QStringLiteral("测试登陆器"));
    f.ClientFileEdt->setText("client.dll");
    f.ClientLocalFileEdt->setText("core.dll");
    f.GameListURLEdt->setText("http://127.0.0.1:8080/List.txt");
    f.PatchListURLEdt->setText("http://127.0.0.1:8080/PatchList.txt");
}

inline void AddTestServer(TMainFrm& f, const char* name = "S1")
{
    f.AddServerEntry("G", name, "127.0.0.1", "7000", "http://n/", "http://h/");
}

inline void AnswerPassphrase(TMainFrm& f, const QString& passphrase, int times)
{
    for (int i = 0; i < times; ++i) f.bsSkinInputDialog1->nextAnswers << passphrase;
}

inline std::string PointOf(const QString& publicFile)
{
    KeyProblem problem;
    std::string error;
    return ReadPublicPoint(publicFile.toStdString(), problem, error).value_or(std::string());
}

// The key a generated launcher carries in its record.
inline std::string CarriedKey(const QString& launcher)
{
    QFile in(launcher);
    if (!in.open(QIODevice::ReadOnly)) return {};
    const auto record = RecordFromFileTail(in.readAll().toStdString());
    return record ? ReadKeyBlock(*record).point : std::string();
}

// Whether the signature beside the list holds for its exact bytes under the key.
inline bool SignatureHolds(const QString& listPath, const std::string& point, std::uint64_t* sequence = nullptr)
{
    QFile sigFile(listPath + ".sig"), listFile(listPath);
    if (!sigFile.open(QIODevice::ReadOnly) || !listFile.open(QIODevice::ReadOnly)) return false;
    const auto sig = ParseSignatureFile(sigFile.readAll().toStdString());
    if (!sig) return false;
    if (sequence) *sequence = sig->sequence;
    return VerifyListSignature(point, SignedPrefix(sig->name, sig->sequence), listFile.readAll().toStdString(), sig->signature);
}
