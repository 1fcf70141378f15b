// Tab 3: the update list, its composer, the plain record file and PatchList.txt.
#include "Gbk.h"
#include "ListChecks.h"
#include "ListWriting.h"
#include "Main.h"
#include "Reasons.h"
#include "Widgets.h"

#include "util/HUtil32.h"
#include "util/ListFiles.h"
#include "util/FileIo.h"
#include "util/Md5.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QProgressDialog>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>

void TMainFrm::BuildPatchListTab()
{
    auto* page = new QVBoxLayout(TabSheet3);
    Memo1 = new QPlainTextEdit(TabSheet3);
    Memo1->setObjectName("Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText(QStringLiteral(";文件类型(0=普通文件 1=登陆器 2=ZIP压缩文件)\t目录\t文件名称\tMD5值\t下载地址"));
    page->addWidget(Memo1, 1);

    auto* composer = new QGridLayout;
    FileTypeRadioGroup = new TRadioGroup(QStringLiteral("文件类型"),
        {QStringLiteral("普通文件"), QStringLiteral("登陆器文件"), QStringLiteral("ZIP压缩文件")}, 3, TabSheet3);
    FileTypeRadioGroup->setObjectName("FileTypeRadioGroup");
    FileTypeRadioGroup->SetItemIndex(0);
    composer->addWidget(FileTypeRadioGroup, 0, 0, 1, 4);

    DirComBox = new QComboBox(TabSheet3);
    DirComBox->setObjectName("DirComBox");
    DirComBox->addItems({QStringLiteral("Data"), QStringLiteral("Map"), QStringLiteral("Wav"), QStringLiteral("登陆器目录")});
    DirComBox->setCurrentIndex(0);
    FileNameEdt = new QLineEdit(TabSheet3);
    FileNameEdt->setObjectName("FileNameEdt");
    DownAddressEdt = new QLineEdit(TabSheet3);
    DownAddressEdt->setObjectName("DownAddressEdt");
    Md5Edt = new QLineEdit(TabSheet3);
    Md5Edt->setObjectName("Md5Edt");
    Md5Edt->setReadOnly(true);
    auto* hint = new QLabel(QStringLiteral("※点[打开文件]获取MD5值"), TabSheet3);
    hint->setObjectName("Md5Hint");

    composer->addWidget(new QLabel(QStringLiteral("客户端存放目录："), TabSheet3), 1, 0);
    composer->addWidget(DirComBox, 1, 1);
    composer->addWidget(new QLabel(QStringLiteral("文件名称："), TabSheet3), 1, 2);
    composer->addWidget(FileNameEdt, 1, 3);
    composer->addWidget(new QLabel(QStringLiteral("下载地址："), TabSheet3), 2, 0);
    composer->addWidget(DownAddressEdt, 2, 1, 1, 3);
    composer->addWidget(new QLabel(QStringLiteral("文件MD5值："), TabSheet3), 3, 0);
    composer->addWidget(Md5Edt, 3, 1, 1, 2);
    composer->addWidget(hint, 3, 3);
    page->addLayout(composer);

    auto* buttons = new QHBoxLayout;
    bsSkinButton5 = new QPushButton(QStringLiteral("添加(&A)"), TabSheet3);
    bsSkinButton5->setObjectName("bsSkinButton5");
    OpenFileBtn = new QPushButton(QStringLiteral("打开文件(&O)"), TabSheet3);
    OpenFileBtn->setObjectName("OpenFileBtn");
    SavePatchListBtn = new QPushButton(QStringLiteral("生成游戏更新列表(&S)"), TabSheet3);
    SavePatchListBtn->setObjectName("SavePatchListBtn");
    LoadPatchListBtn = new QPushButton(QStringLiteral("读取游戏更新文件(&R)"), TabSheet3);
    LoadPatchListBtn->setObjectName("LoadPatchListBtn");
    SaveTxtBtn = new QPushButton(QStringLiteral("保存编辑文件(&E)"), TabSheet3);
    SaveTxtBtn->setObjectName("SaveTxtBtn");
    MakePatchBtn = new QPushButton(QStringLiteral("从客户端目录生成补丁…"), TabSheet3);
    MakePatchBtn->setObjectName("MakePatchBtn");
    PublishBtn = new QPushButton(QStringLiteral("发布到目录…"), TabSheet3);
    PublishBtn->setObjectName("PublishBtn");
    CheckServerBtn = new QPushButton(QStringLiteral("检查服务器"), TabSheet3);
    CheckServerBtn->setObjectName("CheckServerBtn");
    // Two rows: the composer's buttons, then the list's, so every caption fits the fixed window.
    auto* listButtons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {bsSkinButton5, OpenFileBtn})
        buttons->addWidget(b);
    for (QPushButton* b : {SavePatchListBtn, LoadPatchListBtn, SaveTxtBtn})
        listButtons->addWidget(b);
    auto* releaseButtons = new QHBoxLayout;
    releaseButtons->addStretch();
    for (QPushButton* b : {MakePatchBtn, PublishBtn, CheckServerBtn})
        releaseButtons->addWidget(b);
    page->addLayout(buttons);
    page->addLayout(listButtons);
    page->addLayout(releaseButtons);

    bsSkinOpenDialog1->Title = QStringLiteral("打开");
    bsSkinOpenDialog1->Filters = {QStringLiteral("游戏补丁文件 (*)")};
    LoadPatchFileOpenDialog->Title = QStringLiteral("打开");
    LoadPatchFileOpenDialog->Filters = {QStringLiteral("游戏更新文件(*.TxT) (*.Txt *.txt *.TXT)")};

    Connect(bsSkinButton5, &TMainFrm::bsSkinButton5Click);
    Connect(OpenFileBtn, &TMainFrm::OpenFileBtnClick);
    Connect(SavePatchListBtn, &TMainFrm::SavePatchListBtnClick);
    Connect(LoadPatchListBtn, &TMainFrm::LoadPatchListBtnClick);
    Connect(SaveTxtBtn, &TMainFrm::SaveTxtBtnClick);
    Connect(MakePatchBtn, &TMainFrm::MakePatchBtnClick);
    Connect(PublishBtn, &TMainFrm::PublishBtnClick);
    Connect(CheckServerBtn, &TMainFrm::CheckServerBtnClick);
}


namespace {

// The client directory of each DirComBox item, in item order.
const char* const kClientDirs[] = {"Data/", "Map/", "Wav/", "./"};

// Files larger than this show the digest's progress; smaller ones are done before a dialog
// would have been read.
constexpr std::uint64_t kShowProgressFrom = 64ull << 20;

// The name after the last separator of either kind: paths typed or pasted may carry either.
QString FileNamePart(const QString& path)
{
    return path.mid(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
}

// The memo's text exactly as it stands, every line break as '\n'. The raw text keeps the
// characters that toPlainText() would quietly change (a no-break space becomes a space), and a
// line break typed with Shift+Enter is a line break to the user, so it counts as one here.
// Each replacement is one character for one, so positions match the document's.
QString MemoText(const QPlainTextEdit* memo)
{
    QString text = memo->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

// Encodes text (lines separated by '\n') as GBK with CR LF line breaks. On a character GBK cannot
// hold, returns nullopt with the 1-based number of the first line holding one and its position.
std::optional<std::string> EncodeLines(const QString& text, int& badLine, qsizetype& badPosition)
{
    // GBK gives the byte LF only for '\n' (the second byte of a pair is 0x40 or above), so the
    // breaks are widened after encoding, in one pass over the bytes: widening the QString first
    // costs more than all the rest of the save on a long list.
    if (auto lf = ToGbk(text)) {
        std::string bytes = std::move(*lf);
        const std::size_t oldSize = bytes.size();
        const auto breaks = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        bytes.resize(oldSize + breaks);
        // From the end backwards, so every byte moves once and no second buffer is needed.
        char* const p = bytes.data();
        for (std::size_t from = oldSize, to = oldSize + breaks; from > 0 && to > from;) {
            p[--to] = p[--from];
            if (p[from] == '\n') p[--to] = '\r';
        }
        return bytes;
    }
    // Rare: look for the line to name, one line at a time.
    badLine = 1;
    badPosition = 0;
    for (qsizetype start = 0;;) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = text.size();
        if (!ToGbk(text.mid(start, end - start))) {
            badPosition = start;
            return std::nullopt;
        }
        if (end == text.size()) break;
        start = end + 1;
        ++badLine;
    }
    return std::nullopt;  // only the text as a whole failed; the message names line 1
}

// The memo's text (from MemoText) as GBK bytes for the file at path. A line GBK cannot hold is
// refused, never altered: the message names the line and the cursor goes to it.
std::optional<std::string> EncodeMemo(TMainFrm& frm, const QString& text, const QString& path)
{
    int badLine = 0;
    qsizetype badPosition = 0;
    auto bytes = EncodeLines(text, badLine, badPosition);
    if (!bytes) {
        frm.ShowError(QStringLiteral("第%1行含有无法用GB2312/GBK编码保存的字符，%2 未写入")
                          .arg(badLine).arg(QDir::toNativeSeparators(path)));
        QTextCursor at(frm.Memo1->document());
        at.setPosition(std::min<qsizetype>(badPosition, frm.Memo1->document()->characterCount() - 1));
        frm.Memo1->setTextCursor(at);
        frm.Memo1->setFocus();
    }
    return bytes;
}

// Where the 1-based line starts in the memo's text (from MemoText). The file's lines are counted
// as the launcher counts them, at CR, LF or CR LF; the text's CR and LF each become one break of
// the file (LF is written as CR LF), so each of them starts a new line here.
qsizetype LineStart(const QString& text, std::size_t line)
{
    qsizetype pos = 0;
    for (std::size_t n = 1; n < line && pos < text.size(); ++pos)
        if (text[pos] == QLatin1Char('\n') || text[pos] == QLatin1Char('\r')) ++n;
    return pos;
}

// Decodes the text of an update record: GBK, or UTF-8 when another editor saved it so (utf8 then
// tells); nullopt with the 1-based number of the first line that cannot be decoded.
std::optional<QString> DecodeRecord(const std::string& bytes, std::size_t& badLine, bool& utf8)
{
    utf8 = LooksLikeUtf8(bytes);
    const auto decode = utf8 ? &FromUtf8 : &FromGbk;
    bool valid = false;
    QString text = decode(bytes, &valid);
    if (valid) return text;
    badLine = 1;
    for (auto line : SplitLines(bytes)) {
        decode(line, &valid);
        if (!valid) return std::nullopt;
        ++badLine;
    }
    badLine = 1;
    return std::nullopt;
}

QString EncodingName(bool utf8)
{
    return utf8 ? QStringLiteral("UTF-8") : QStringLiteral("GB2312/GBK");
}

QString Utf8Notice(const QString& path)
{
    return QStringLiteral("%1 是UTF-8编码的文本（可能被其他编辑器另存过），已按UTF-8读取。本工具和登陆器使用GB2312/GBK编码："
                          "点“保存编辑文件”时会以GB2312/GBK编码写回。")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace

void TMainFrm::OpenFileBtnClick()
{
    if (!bsSkinOpenDialog1->Execute(this)) return;
    const QString path = bsSkinOpenDialog1->FileName;

    // The digest runs here on the user-interface thread. Between windows of the file the progress
    // callback lets the event loop run, so the window stays painted and a large file can be
    // cancelled. The dialog is made for every file but shown only for large ones.
    QProgressDialog progress(QStringLiteral("正在计算文件MD5值：%1").arg(FileNamePart(path)),
        QStringLiteral("取消"), 0, 1000, this);
    progress.setObjectName("Md5ProgressDialog");
    progress.setWindowTitle(QStringLiteral("打开文件"));
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(INT_MAX);  // shown by us, never by its own timer
    bool shown = false;

    const Md5Result digest = FileMd5(NativePath(path), [&](std::uint64_t done, std::uint64_t total) {
        if (!shown && total > kShowProgressFrom && !DialogsScripted()) {
            progress.setWindowModality(Qt::WindowModal);
            progress.show();
            shown = true;
        }
        if (total == 0)
            progress.setRange(0, 0);  // a stream of unknown length
        else
            progress.setValue(static_cast<int>(done * 1000 / total));
        // While the modal dialog is up it guards the window; without it, user input waits until
        // the digest is done so no other handler runs in the middle of this one.
        QCoreApplication::processEvents(shown ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
        return !progress.wasCanceled();
    });

    switch (digest.status) {
    case Md5Status::Cancelled:
        return;
    case Md5Status::Unreadable:
        ShowError(QStringLiteral("无法读取文件 %1，未能获取MD5值。\n%2").arg(QDir::toNativeSeparators(path), ReasonText(digest.error)));
        return;
    case Md5Status::Ok:
        break;
    }
    FileNameEdt->setText(FileNamePart(path));
    Md5Edt->setText(QString::fromLatin1(digest.hex.c_str()));
}

void TMainFrm::bsSkinButton5Click()
{
    const struct { bool empty; QWidget* field; const char* message; } checks[] = {
        {DirComBox->currentText().isEmpty(), DirComBox, "请选择客户端更新目录"},
        {FileNameEdt->text().isEmpty(), FileNameEdt, "请选择文件来获取文件名"},
        {DownAddressEdt->text().isEmpty(), DownAddressEdt, "下载地址怎么能空？"},
        {Md5Edt->text().isEmpty(), Md5Edt, "请选择文件来获取文件MD5值"},
    };
    for (const auto& c : checks) {
        if (c.empty) {
            ShowInfo(QString::fromUtf8(c.message));
            c.field->setFocus();
            return;
        }
    }
    // The launcher splits an entry line at every space and TAB, and a line break would end it.
    const struct { QLineEdit* edit; const char* label; } oneWord[] = {
        {FileNameEdt, "文件名称"},
        {DownAddressEdt, "下载地址"},
    };
    for (const auto& f : oneWord) {
        if (f.edit->text().contains(QLatin1Char(' ')) || HoldsControlCharacter(f.edit->text())) {
            ShowInfo(QStringLiteral("%1不能包含空格、TAB、换行符等字符").arg(QString::fromUtf8(f.label)));
            f.edit->setFocus();
            return;
        }
    }

    const int dirIndex = DirComBox->currentIndex();
    const char* dir = dirIndex >= 0 && dirIndex < int(std::size(kClientDirs)) ? kClientDirs[dirIndex] : "";
    // The fields go through as UTF-8 so nothing is lost here; the files refuse what GBK cannot hold.
    const std::string line = MakePatchEntryLine(FileTypeRadioGroup->ItemIndex(), dir,
        FileNameEdt->text().toStdString(), Md5Edt->text().toStdString(), DownAddressEdt->text().toStdString());

    // A new last line: after the text's final line break when it has one, else after a new one.
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    const bool atLineStart = Memo1->document()->lastBlock().text().isEmpty();
    cursor.insertText((atLineStart ? QString() : QStringLiteral("\n")) + QString::fromStdString(line));
    Memo1->setTextCursor(cursor);
    Memo1->ensureCursorVisible();
}

QString TMainFrm::PatchTabState() const
{
    return MemoText(Memo1);
}

void TMainFrm::LoadPatchRecord()
{
    const QString path = AppDir() + QStringLiteral("更新补丁记录.txt");
    if (!QFileInfo::exists(path)) return;
    std::string error;
    const auto bytes = ReadWholeFile(NativePath(path), &error);
    if (!bytes) {
        recordLoadFailed_ = true;
        recordProblem_ = ReasonText(error);
        ShowError(QStringLiteral("无法读取 %1：%2\n游戏更新配置页没有载入原来的记录，请先解决后再重新打开本程序，"
                                 "以免生成的 PatchList.txt 缺少原来的条目。")
                      .arg(QDir::toNativeSeparators(path), ReasonText(error)));
        return;
    }
    std::size_t badLine = 0;
    bool utf8 = false;
    const auto text = DecodeRecord(*bytes, badLine, utf8);
    if (!text) {
        recordLoadFailed_ = true;
        recordProblem_ = QStringLiteral("第%1行不是%2编码的文本").arg(badLine).arg(EncodingName(utf8));
        ShowError(QStringLiteral("%1 的第%2行不是%3编码的文本，游戏更新配置页没有载入原来的记录")
                      .arg(QDir::toNativeSeparators(path)).arg(badLine).arg(EncodingName(utf8)));
        return;
    }
    recordLoadFailed_ = false;
    Memo1->setPlainText(*text);
    recordFromUtf8_ = utf8;
    if (utf8) ShowInfo(Utf8Notice(path));
}

bool TMainFrm::SavePatchRecord()
{
    // The memo's lines, each ended by CR LF: a final line break adds no empty line.
    QString text = MemoText(Memo1);
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    const QString path = AppDir() + QStringLiteral("更新补丁记录.txt");
    const auto bytes = EncodeMemo(*this, text, path);
    if (!bytes) return false;
    if (!DataFolderAllowsSaving(QFileInfo(path).fileName())) return false;
    // A record that could not be loaded is still the operator's: it is replaced only when they say
    // so, and kept beside under another name.
    QString keptAs;
    if (recordLoadFailed_ && QFileInfo(path).isFile()) {
        if (!AskYesNo(QStringLiteral("启动时没有载入 %1（%2），编辑框中不是它的内容。\n保存会用编辑框中的%3行替换它；"
                                     "原来的文件会改名保存，不会删除。\n要替换吗？")
                          .arg(QDir::toNativeSeparators(path), recordProblem_)
                          .arg(Memo1->document()->blockCount())))
            return false;
        if (!SetAside(path, &keptAs)) return false;
    }
    if (!WriteFileOrShowError(path, *bytes)) {
        if (!keptAs.isEmpty()) QFile::rename(keptAs, path);
        return false;
    }
    recordLoadFailed_ = false;
    savedPatchState_ = PatchTabState();
    return true;
}

void TMainFrm::SaveTxtBtnClick()
{
    if (!SavePatchRecord()) return;
    ShowInfo(QStringLiteral("游戏更新列表保存成功\r请保管好 更新补丁记录.txt文件 以后编辑升级补丁文件编辑就靠他了！"));
}

void TMainFrm::LoadPatchListBtnClick()
{
    if (!LoadPatchFileOpenDialog->Execute(this)) return;
    const QString path = LoadPatchFileOpenDialog->FileName;
    std::string error;
    const auto bytes = ReadWholeFile(NativePath(path), &error);
    if (!bytes) {
        ShowError(QStringLiteral("无法读取文件 %1：%2").arg(QDir::toNativeSeparators(path), ReasonText(error)));
        return;
    }
    std::size_t badLine = 0;
    bool utf8 = false;
    const auto text = DecodeRecord(*bytes, badLine, utf8);
    if (!text) {
        ShowError(QStringLiteral("文件 %1 的第%2行不是%3编码的文本，未读取")
                      .arg(QDir::toNativeSeparators(path)).arg(badLine).arg(EncodingName(utf8)));
        return;
    }
    // The text read replaces the memo's: unsaved edits are saved, dropped or kept on purpose.
    if (PatchTabState() != savedPatchState_) {
        const MsgResult answer = Mes->MessageDlg(this,
            QStringLiteral("游戏更新配置页有尚未保存的修改，读取的文件会替换它们。\n读取前要先保存到 %1 吗？"
                           "（“保存”先保存再读取，“不保存”放弃这些修改，“取消”回到编辑）")
                .arg(QDir::toNativeSeparators(AppDir() + QString::fromUtf8(kPatchRecordName))),
            MsgKind::SaveChanges);
        if (answer == MsgResult::Cancel) return;
        if (answer == MsgResult::Yes && !SavePatchRecord()) return;
    }
    Memo1->setPlainText(*text);
    ShowInfo(QStringLiteral("读取更新列表文件 %1 成功！").arg(QDir::toNativeSeparators(path))
        + (utf8 ? QStringLiteral("\n") + Utf8Notice(path) : QString()));
}

void TMainFrm::SavePatchListBtnClick()
{
    // The whole text as it stands: not trimmed, ending with a line break only when the memo's does.
    const QString text = MemoText(Memo1);
    const QString path = AppDir() + QStringLiteral("PatchList.txt");
    const auto plain = EncodeMemo(*this, text, path);
    if (!plain) return;
    // Only a list every launcher reads as meant is published: the first line that breaks its
    // rules is named and nothing is written.
    std::size_t number = 0;
    for (const std::string_view line : SplitLines(*plain)) {
        ++number;
        const PatchLineProblem problem = CheckPatchListLine(line);
        if (problem == PatchLineProblem::None) continue;
        ShowError(QStringLiteral("第%1行%2，%3 未写入")
                      .arg(number).arg(PatchLineProblemText(problem), QDir::toNativeSeparators(path)));
        QTextCursor at(Memo1->document());
        at.setPosition(std::min<qsizetype>(LineStart(text, number), Memo1->document()->characterCount() - 1));
        Memo1->setTextCursor(at);
        Memo1->ensureCursorVisible();
        Memo1->setFocus();
        return;
    }
    const std::string file = PatchListFileBytes(*plain);
    // Files of the published list that the new one no longer names are never updated again on
    // the players' side: the operator says so before the list shrinks.
    if (const auto published = ReadWholeFile(NativePath(path))) {
        std::set<std::pair<std::string, std::string>> kept;
        for (const PatchEntry& e : ReadPatchList(file, ListKey()).entries) kept.emplace(e.dir, e.name);
        QStringList dropped;
        for (const PatchEntry& e : ReadPatchList(*published, ListKey()).entries)
            if (!kept.count({e.dir, e.name})) dropped << FromGbk(e.dir + e.name);
        if (!dropped.isEmpty()) {
            const QString examples = QStringList(dropped.mid(0, 5)).join(QStringLiteral("、"))
                + (dropped.size() > 5 ? QStringLiteral(" 等") : QString());
            if (!AskYesNo(QStringLiteral("已有的 %1 中有%2个条目在新列表中没有了（%3）：玩家的登陆器将不再更新这些文件。\n"
                                         "如果只是没有载入原来的记录，请选“否”，先点“读取游戏更新文件”载入 更新补丁记录.txt。\n"
                                         "确定要用新列表替换它吗？")
                               .arg(QDir::toNativeSeparators(path)).arg(dropped.size()).arg(examples)))
                return;
        }
    }
    if (!WritePublishedList(path, file)) return;
    ShowInfo(QStringLiteral("游戏更新列表生成成功\r请复制 %1 传到你的网站目录下即可").arg(UploadNames(QStringLiteral("PatchList.txt"))));
}
