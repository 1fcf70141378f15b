// Where the tool keeps its state, as an installed tool meets it: each case runs in a child process
// whose program is a copy of this test in a folder of its own (so the program's folder is real),
// with its own user data folder, and as an unprivileged user when the test runs as root (root
// ignores permissions, and these faults are about permissions).
#include "AppTestSupport.h"
#include "SigningTestSupport.h"

#include "util/ListSignature.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Each value names one data-folder fault; dataFolderFaults_data gives every row one of them, and
// dataFolderFaults runs the matching member in the child process.
enum class Case { ReadOnlyProgramFolder, MadeReadOnlyWhileOpen, KeyInTheOtherFolder, UnreadableSettings, RunningProgram };
// Registering the enum with the meta-type system lets QTest::addColumn and QFETCH carry it as a
// row's data.
Q_DECLARE_METATYPE(Case)

namespace {

// True only in the process runInChild starts, which sets TOOLSTATE_CHILD=1; it decides whether a
// row runs its case here or starts a child to run it.
bool InChild()
{
    return qEnvironmentVariableIsSet("TOOLSTATE_CHILD");
}

// QVERIFY2 here records the failure but returns only from this helper, so the calling case goes on
// after a failed chmod.
void Chmod(const QString& path, mode_t mode)
{
    QVERIFY2(::chmod(QFile::encodeName(path).constData(), mode) == 0, qPrintable(path));
}

// Whole-file SHA-256; an unopenable file gives an empty result, so a program that was removed or
// made unreadable also differs from its earlier digest.
QByteArray Digest(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&in);
    return hash.result();
}

// Gives the program folder and its files their modes back, so the parent can clean up.
class ModesBack {
public:
    // Built in dataFolderFaults before the case runs, so the destructor restores the modes on
    // every way out, including a QVERIFY that returns early.
    explicit ModesBack(QString folder) : folder_(std::move(folder)) {}
    // Files get 0755 too, which also covers a Config.ini left at mode 0; without this the parent's
    // temporary folder could not be emptied through a 0555 folder.
    ~ModesBack()
    {
        ::chmod(QFile::encodeName(folder_).constData(), 0755);
        for (const QString& name : QDir(folder_).entryList(QDir::Files | QDir::Hidden))
            ::chmod(QFile::encodeName(QDir(folder_).filePath(name)).constData(), 0755);
    }

private:
    QString folder_;
};

// The folders of the tool in the child: its program's folder and the user's data folder.
struct Folders {
    // The default members are read when a Folders is built, so it must be built after the
    // application object exists; the program folder is where runInChild put the copied test.
    QString program = QCoreApplication::applicationDirPath();
    // Lies under XDG_DATA_HOME, which runInChild points into the child's own temporary base, so it
    // starts out absent.
    QString user = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The temporary base, writable by the child; launchers are saved here so they never land in
    // the program folder under test.
    QString work = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("..");
    QString at(const char* name) const { return QDir(program).filePath(QString::fromUtf8(name)); }
    QString inUser(const char* name) const { return QDir(user).filePath(QString::fromUtf8(name)); }
};

// Makes a private/public PEM pair named as the tool names its own, locked with kOperatorPass, and
// returns the public point, or an empty string when creation fails; the problem and error details
// are dropped.
std::string MakeKeyPair(const QString& folder)
{
    KeyProblem problem;
    std::string error;
    const auto key = OperatorKey::Create(QDir(folder).filePath("ListSignKey.pem").toStdString(),
        QDir(folder).filePath("ListSignKey.pub.pem").toStdString(), kOperatorPass.toUtf8().toStdString(), problem, error);
    return key ? key->publicPoint() : std::string();
}

// Builds Config.ini text with CRLF lines; SignKeyId is added only for a non-empty id. Settings({},
// false) ends at "SignLists=0\r\n", and madeReadOnlyWhileOpen compares the file against exactly
// these bytes.
QByteArray Settings(const std::string& keyId, bool signing)
{
    QByteArray ini = "[LoginInfo]\r\nLnkName=abc\r\nClientFileName=client.dll\r\nClientLocalFileName=core.dll\r\n"
                     "GameListURL=http://127.0.0.1:8080/List.txt\r\nPatchListURL=http://127.0.0.1:8080/PatchList.txt\r\n"
                     "MainJpg=0\r\nLauncherPlatform=Windows\r\n";
    ini += signing ? "SignLists=1\r\n" : "SignLists=0\r\n";
    if (!keyId.empty()) ini += "SignKeyId=" + QByteArray::fromStdString(keyId) + "\r\n";
    return ini;
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    // Truncate replaces any earlier content; as with Chmod, a failed open ends only this helper.
    QVERIFY2(out.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    out.write(bytes);
}

QByteArray Read(const QString& path)
{
    QFile in(path);
    // An unreadable file reads as empty, which is why unreadableSettings gives read permission
    // back before comparing.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Searches every recorded message, not only the last, since one start may show several.
bool AnyMessage(const TMainFrm& f, MsgKind kind, const QString& part)
{
    return std::any_of(f.Mes->messages.begin(), f.Mes->messages.end(),
        [&](const MessageRecord& m) { return m.kind == kind && m.text.contains(part); });
}

// Joins all messages for a failure text, so a failing check shows what the tool said.
QString Messages(const TMainFrm& f)
{
    QStringList texts;
    for (const MessageRecord& m : f.Mes->messages) texts << m.text;
    return texts.join("\n---\n");
}

// A fresh start of the tool that decides its data folder as an installed one does.
std::unique_ptr<TMainFrm> Start()
{
    // The overrides are cleared so the window picks its data folder as an installed tool does,
    // from the program folder and the user folder.
    SetDialogsScripted(true);
    RegisterBuiltInResources();
    SetAppDirOverride(QString());
    SetDataFolderCandidates(QString(), QString());
    auto f = std::make_unique<TMainFrm>();
    // A window on the same folder is already open after this; readOnlyProgramFolder destroys the
    // first window before starting the second.
    f->show();
    return f;
}

} // namespace

class ToolStatePosixTest : public QObject {
    Q_OBJECT

private slots:
    void dataFolderFaults_data();
    void dataFolderFaults();

private:
    bool runInChild(const QString& tag);
    void readOnlyProgramFolder(const Folders& d);
    void madeReadOnlyWhileOpen(const Folders& d);
    void keyInTheOtherFolder(const Folders& d);
    void unreadableSettings(const Folders& d);
    void runningProgram(const Folders& d);
};

void ToolStatePosixTest::dataFolderFaults_data()
{
    QTest::addColumn<Case>("fault");
    QTest::newRow("read-only program folder with the state") << Case::ReadOnlyProgramFolder;
    QTest::newRow("program folder made read-only while open") << Case::MadeReadOnlyWhileOpen;
    QTest::newRow("key pair in the user folder") << Case::KeyInTheOtherFolder;
    QTest::newRow("Config.ini without read permission") << Case::UnreadableSettings;
    QTest::newRow("launcher saved over the running program") << Case::RunningProgram;
}

// In the parent, runInChild runs the row in a child and the row ends here; only in the child does
// the fault below run.
void ToolStatePosixTest::dataFolderFaults()
{
    QFETCH(Case, fault);
    // The data tag goes to the child so that it runs this one row and no other.
    if (runInChild(QString::fromUtf8(QTest::currentDataTag()))) return;
    const Folders d;
    const ModesBack modes(d.program);
    // The user folder must not exist yet, so anything found there later was made by the tool.
    QVERIFY2(!QFileInfo::exists(d.user), qPrintable(d.user));
    switch (fault) {
    case Case::ReadOnlyProgramFolder: return readOnlyProgramFolder(d);
    case Case::MadeReadOnlyWhileOpen: return madeReadOnlyWhileOpen(d);
    case Case::KeyInTheOtherFolder: return keyInTheOtherFolder(d);
    case Case::UnreadableSettings: return unreadableSettings(d);
    case Case::RunningProgram: return runningProgram(d);
    }
}

// The program folder holds the signing state and cannot be written: it stays the data folder, the
// window says so, nothing is made elsewhere, every save refuses, and "迁移到…" moves it all.
void ToolStatePosixTest::readOnlyProgramFolder(const Folders& d)
{
    const std::string point = MakeKeyPair(d.program);
    QVERIFY(!point.empty());
    // The settings name the key by its public point as hex text, as a key already handed out would
    // be named.
    Write(d.at("Config.ini"), Settings(ByteToHexText(point), true));
    // A sequence state of 1000 sits beside the key, so the move below has a fourth state file to
    // carry.
    Write(d.at("ListSignSequence.txt"), QByteArray::fromStdString(SequenceStateText(1000)));
    // The folder becomes read-only only after every state file is written into it.
    Chmod(d.program, 0555);

    auto f = Start();
    // Even though it cannot be written, the folder holding the state stays the data folder.
    QCOMPARE(AppDir(), d.program + "/");
    QVERIFY(f->SignListsChk->isChecked());
    QVERIFY2(AnyMessage(*f, MsgKind::Error, QStringLiteral("不能写入")), qPrintable(Messages(*f)));
    QVERIFY2(f->DataDirLabel->text().contains(d.program), qPrintable(f->DataDirLabel->text()));
    QVERIFY(f->KeyFingerprintLabel->text().endsWith(QString::fromStdString(KeyFingerprint(point))));

    // The launcher carries the key already handed out, and nothing appears in the user folder.
    FillValidLauncherTab(*f);
    // One passphrase is scripted, for signing the launcher with the existing key.
    AnswerPassphrase(*f, kOperatorPass, 1);
    f->LauncherSaveDialog->nextAnswers << QDir(d.work).filePath("out.exe");
    f->bsSkinButton1->click();
    QCOMPARE(CarriedKey(QDir(d.work).filePath("out.exe")), point);
    AddTestServer(*f);
    // Publishing must refuse with "不能写入" rather than write its list somewhere else.
    f->bsSkinButton8->click();
    QVERIFY2(f->Mes->messages.last().kind == MsgKind::Error && f->Mes->messages.last().text.contains(QStringLiteral("不能写入")),
        qPrintable(Messages(*f)));
    f->bsSkinButton9->click();
    QVERIFY2(f->Mes->messages.last().kind == MsgKind::Error, qPrintable(Messages(*f)));
    QVERIFY(!QFileInfo::exists(d.inUser("Config.ini")) && !QFileInfo::exists(d.inUser("ListSignKey.pem")));

    // Moved on purpose: everything goes together, and the next start stays there.
    QVERIFY(f->MoveDataBtn->isEnabled());
    f->Mes->nextAnswers << MsgResult::Yes;
    f->MoveDataBtn->click();
    QCOMPARE(AppDir(), d.user + "/");
    // Each moved file must match its copy still in the program folder, byte for byte.
    for (const char* name : {"Config.ini", "ListSignKey.pem", "ListSignKey.pub.pem", "ListSignSequence.txt"})
        QCOMPARE(Read(d.inUser(name)), Read(d.at(name)));
    f->bsSkinButton9->click();
    QCOMPARE(int(f->Mes->messages.last().kind), int(MsgKind::Information));
    f.reset();
    // The earlier window is destroyed first; the new start must choose the user folder on its own.
    f = Start();
    QCOMPARE(AppDir(), d.user + "/");
    QVERIFY(f->SignListsChk->isChecked());
    // The server added before the move was saved there, so it comes back in the list.
    QCOMPARE(f->ListView1->topLevelItemCount(), 1);
}

void ToolStatePosixTest::madeReadOnlyWhileOpen(const Folders& d)
{
    Write(d.at("Config.ini"), Settings({}, false));
    // The folder is writable at start, so it becomes the data folder; only then is it made
    // read-only.
    auto f = Start();
    QCOMPARE(AppDir(), d.program + "/");
    Chmod(d.program, 0555);
    AddTestServer(*f);
    f->bsSkinButton9->click();
    QVERIFY2(f->Mes->messages.last().kind == MsgKind::Error && f->Mes->messages.last().text.contains(QStringLiteral("不能写入")),
        qPrintable(Messages(*f)));
    f->LnkEdt->setText(QStringLiteral("新名称"));
    f->bsSkinButton2->click();
    QCOMPARE(int(f->Mes->messages.last().kind), int(MsgKind::Error));
    // A refused save must not fall back to the user folder.
    QVERIFY(!QFileInfo::exists(d.inUser("Config.ini")));
    QCOMPARE(Read(d.at("Config.ini")), Settings({}, false));
}

// A key pair an earlier version made in the user folder is a key the launchers may carry: no
// second key is made beside Config.ini, and an unsigned list asks first.
void ToolStatePosixTest::keyInTheOtherFolder(const Folders& d)
{
    Write(d.at("Config.ini"), Settings({}, false));
    QVERIFY(QDir().mkpath(d.user));
    // The pair exists only in the user folder; the program folder stays the data folder.
    QVERIFY(!MakeKeyPair(d.user).empty());
    auto f = Start();
    QCOMPARE(AppDir(), d.program + "/");
    f->SignListsChk->click();
    AnswerPassphrase(*f, kOperatorPass, 2);
    f->LauncherSaveDialog->nextAnswers << QDir(d.work).filePath("out.exe");
    f->bsSkinButton1->click();
    QVERIFY2(f->Mes->messages.last().kind == MsgKind::Error
            && f->Mes->messages.last().text.contains(QDir::toNativeSeparators(d.inUser("ListSignKey"))),
        qPrintable(Messages(*f)));
    // The refusal comes before any passphrase is asked, so neither scripted answer is used.
    QCOMPARE(f->bsSkinInputDialog1->queries, 0);
    QVERIFY(!QFileInfo::exists(d.at("ListSignKey.pem")));
    QVERIFY(!QFileInfo::exists(QDir(d.work).filePath("out.exe")));

    // Signing is turned off again; publishing an unsigned list must ask, and unanswered means no
    // list.
    f->SignListsChk->click();
    AddTestServer(*f);
    f->bsSkinButton8->click();
    QCOMPARE(int(f->Mes->messages.last().kind), int(MsgKind::Confirmation));
    QVERIFY(!QFileInfo::exists(d.at("List.txt")));
}

void ToolStatePosixTest::unreadableSettings(const Folders& d)
{
    const QByteArray original = Settings({}, false) + "[ServerList]\r\nGroupCount=1\r\nGroup1=G\r\n";
    Write(d.at("Config.ini"), original);
    // Mode 0 leaves the file present but unreadable for the child, which never runs as root.
    Chmod(d.at("Config.ini"), 0);
    auto f = Start();
    QVERIFY2(AnyMessage(*f, MsgKind::Error, QStringLiteral("无法读取配置文件")), qPrintable(Messages(*f)));
    QVERIFY2(AnyMessage(*f, MsgKind::Error, QStringLiteral("没有访问权限")), qPrintable(Messages(*f)));

    f->LnkEdt->setText(QStringLiteral("新名称"));
    f->bsSkinButton2->click();   // asked; unanswered is no
    QCOMPARE(int(f->Mes->messages.last().kind), int(MsgKind::Confirmation));
    // Read permission is given only to compare the bytes, then taken away again so the next save
    // meets the same fault.
    Chmod(d.at("Config.ini"), 0644);
    QCOMPARE(Read(d.at("Config.ini")), original);
    Chmod(d.at("Config.ini"), 0);

    f->Mes->nextAnswers << MsgResult::Yes;
    f->bsSkinButton2->click();
    QCOMPARE(int(f->Mes->messages.last().kind), int(MsgKind::Information));
    // The kept copy carries the unreadable mode too, so it is opened up before reading.
    Chmod(d.at("Config.ini.bak"), 0644);
    QCOMPARE(Read(d.at("Config.ini.bak")), original);
    // The new name is looked for in its GBK bytes, the encoding the file is compared in.
    QVERIFY(Read(d.at("Config.ini")).contains(Gbk("LnkName=新名称")));
}

void ToolStatePosixTest::runningProgram(const Folders& d)
{
    const QString program = QCoreApplication::applicationFilePath();
    const QByteArray before = Digest(program);
    auto f = Start();
    FillValidLauncherTab(*f);
    // The second path spells the same program with "/./", so a plain string compare would not see
    // it as the running program.
    for (const QString& path : {program, d.program + "/./" + QFileInfo(program).fileName()}) {
        f->LauncherSaveDialog->nextAnswers << path;
        // Should a question come, it would be answered yes; the error must come anyway and the
        // program must stay unchanged.
        f->Mes->nextAnswers << MsgResult::Yes;
        f->bsSkinButton1->click();
        QVERIFY2(f->Mes->messages.last().kind == MsgKind::Error
                && f->Mes->messages.last().text.contains(QStringLiteral("本工具自己的文件")),
            qPrintable(Messages(*f)));
        QCOMPARE(Digest(program), before);
        // Clears the unused answer so it cannot answer a question in the next spelling's attempt.
        f->Mes->nextAnswers.clear();
    }
}

// Runs this test row in a child (see the file's head); false in the child itself.
bool ToolStatePosixTest::runInChild(const QString& tag)
{
    if (InChild()) return false;
    // The base is removed when this returns, after the child has ended.
    QTemporaryDir base;
    const QString program = base.filePath("program");
    if (!QDir().mkpath(program) || !QDir().mkpath(base.filePath("tmp"))) {
        QTest::qFail("cannot make the child's folders", __FILE__, __LINE__);
        return true;
    }
    const QString copy = QDir(program).filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    if (!QFile::copy(QCoreApplication::applicationFilePath(), copy)) {
        QTest::qFail("cannot copy the test program", __FILE__, __LINE__);
        return true;
    }
    ::chmod(QFile::encodeName(copy).constData(), 0755);

    // "dataFolderFaults:tag" makes QTest in the child run this one function with this one row.
    QStringList arguments{QStringLiteral("dataFolderFaults:") + tag};
    QString executable = copy;
    if (::geteuid() == 0) {
        // Root ignores permissions: the case runs as nobody, in folders that nobody owns.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            QTest::qSkip("running as root and there is no user nobody to run the case as", __FILE__, __LINE__);
            return true;
        }
        // Base, program and tmp folders go to nobody; the child makes data, config and cache below
        // the base itself.
        for (const QString& path : {base.path(), program, base.filePath("tmp")})
            if (::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                QTest::qFail("cannot give the child's folders to nobody", __FILE__, __LINE__);
                return true;
            }
        arguments = QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                        QStringLiteral("--clear-groups"), QStringLiteral("--"), copy}
            + arguments;
        executable = QStringLiteral("setpriv");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOOLSTATE_CHILD", "1");
    // HOME, TMPDIR and the XDG folders all point into the base, so the user data folder is fresh
    // for each row and no state is shared with the parent.
    env.insert("HOME", base.path());
    env.insert("TMPDIR", base.filePath("tmp"));
    env.insert("XDG_DATA_HOME", base.filePath("data"));
    env.insert("XDG_CONFIG_HOME", base.filePath("config"));
    env.insert("XDG_CACHE_HOME", base.filePath("cache"));
    // Without the variable, the child does not use the parent's runtime folder, which nobody may
    // not be able to use.
    env.remove("XDG_RUNTIME_DIR");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(base.path());
    child.start(executable, arguments);
    const bool ended = child.waitForFinished(180000);
    // A child still running after three minutes is killed and the row fails below.
    if (!ended) child.kill(), child.waitForFinished(10000);
    const QByteArray output = child.readAll();
    // The row passes only on a normal exit with code 0 and a QTest "PASS" line, so a child that
    // exits 0 without running a test counts as a failure.
    if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !output.contains("PASS   : "))
        QTest::qFail(qPrintable(QStringLiteral("the case failed in its child process:\n") + QString::fromUtf8(output)), __FILE__, __LINE__);
    return true;
}

// The same main serves both processes; in the child the row arguments select the single case to
// run.
QTEST_MAIN(ToolStatePosixTest)
#include "tst_toolstate_posix.moc"
