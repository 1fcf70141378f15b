// Tab 3's release buttons: a patch from two client folders, and publishing to a folder. The work
// is release/'s; here the operator chooses, reviews, watches and may cancel.
#include "Gbk.h"
#include "Main.h"
#include "ReleaseSupport.h"
#include "Widgets.h"

#include "release/ClientTree.h"
#include "release/MakePatch.h"
#include "release/Publish.h"
#include "util/ListFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QProgressDialog>
#include <QTextCursor>

#include <limits>

namespace {

// Two button handlers collect folders and an address from the operator and check them. Each then
// hands the work to a release step while a WindowProgress dialog reports progress and offers
// cancelling. MakePatchBtnClick compares an old and a new client tree and lets the operator review
// which new or changed files go as single entries. It then writes the patch and appends the
// entries to the memo's update record, asking before any older line of the same file is replaced.
// PublishBtnClick copies patch files into a web folder and writes the lists. Text turns UTF-8
// bytes into a QString.
QString Text(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A modal progress dialog the steps report to; its 取消 cancels the step at its next piece of work.
class WindowProgress : public ReleaseObserver {
public:
    WindowProgress(QWidget* owner, const QString& title)
        : dialog_(title, QStringLiteral("取消"), 0, 1000, owner)
    {
        dialog_.setObjectName("ReleaseProgressDialog");
        dialog_.setWindowTitle(title);
        // The range 0 to 1000 gives per-mille steps. With autoClose and autoReset off, reaching
        // 1000 neither hides the dialog nor clears wasCanceled. The dialog appears only when a
        // step lasts longer than 500 ms.
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setMinimumDuration(500);
    }
    void progress(const ProgressFigures& f) override
    {
        // Bytes done are scaled to per mille: 300 of 1200 bytes gives 250. A zero total shows 0
        // instead of dividing by zero.
        dialog_.setValue(f.bytesTotal ? static_cast<int>(f.bytesDone * 1000 / f.bytesTotal) : 0);
        dialog_.setLabelText(ProgressText(f));
        lastText = dialog_.labelText();
        // The step runs on the GUI thread, so events are pumped here to repaint and to let a click
        // on the cancel button arrive.
        QCoreApplication::processEvents();
    }
    bool cancelled() override
    {
        // Events are pumped first so a cancel click made since the last progress report is seen
        // now.
        QCoreApplication::processEvents();
        return dialog_.wasCanceled();
    }
    // A copy of the label text last set by progress.
    QString lastText;

private:
    QProgressDialog dialog_;
};

QString ListOf(const std::vector<TreeFile>& files, const QString& heading)
{
    // An empty list yields an empty string, so callers can append the result without a stray
    // heading.
    if (files.empty()) return {};
    // The heading's %1 takes the file count; each file then gets an indented line with its native
    // path and its size in bytes.
    QString text = heading.arg(files.size());
    for (const TreeFile& f : files) text += QStringLiteral("\n    %1（%2 字节）").arg(QDir::toNativeSeparators(Text(f.path))).arg(f.size);
    return text + QLatin1Char('\n');
}

// The record's text (GBK, CR LF) as the memo shows it.
QString MemoOf(const std::string& record)
{
    QString text = FromGbk(record);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Only one trailing line break is dropped, so setPlainText leaves no empty last line.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text;
}

} // namespace

QString TMainFrm::ChooseReleaseFolder(const QString& title)
{
    ReleaseFolderDialog->Title = title;
    // An empty string means the operator cancelled; every caller here returns on it.
    return ReleaseFolderDialog->Execute(this) ? ReleaseFolderDialog->FileName : QString();
}

void TMainFrm::MakePatchBtnClick()
{
    const QString caption = QStringLiteral("从客户端目录生成补丁");
    const QString oldRoot = ChooseReleaseFolder(QStringLiteral("选择旧版客户端目录（玩家现有的版本）"));
    if (oldRoot.isEmpty()) return;
    const QString newRoot = ChooseReleaseFolder(QStringLiteral("选择新版客户端目录"));
    if (newRoot.isEmpty()) return;
    const QString outDir = ChooseReleaseFolder(QStringLiteral("选择补丁文件的保存目录"));
    if (outDir.isEmpty()) return;
    QString baseUrl;
    if (!bsSkinInputDialog1->InputQuery(this, caption, QStringLiteral("补丁文件发布后的下载地址（该目录的网址，例如 http://www.example.com/update/）："), baseUrl))
        return;
    // The address is refused before any comparing, so a long compare never ends on a bad address.
    if (!IsListAddress(Utf8Bytes(baseUrl))) {
        ShowError(QStringLiteral("下载地址必须是 http:// 或 https:// 开头、带有主机名且不含空格的网址"));
        return;
    }
    // The memo must be writable as GBK before any work: the new lines go into it.
    const auto memo = ToGbk(PatchTabState());
    // memo holds the record as GBK bytes; both AppendToRecord calls below start from it.
    if (!memo) {
        ShowError(QStringLiteral("游戏更新配置页中有无法用GB2312/GBK编码保存的字符，请先改正后再生成补丁"));
        return;
    }

    TreeDiff diff;
    {
        WindowProgress progress(this, QStringLiteral("正在比较客户端目录"));
        // The block ends the progress dialog's life before any message box opens.
        diff = CompareTrees(Utf8Bytes(oldRoot), Utf8Bytes(newRoot), progress);
    }
    if (!diff.ok()) {
        // Only the first refusal is shown, and a Cancelled one not at all, since the operator
        // asked for it.
        if (diff.refusals.front().kind != RefusalKind::Cancelled) ShowError(RefusalText(diff.refusals.front()));
        return;
    }
    const QString notRemovable = ListOf(diff.onlyInOld, QStringLiteral("以下%1个文件只在旧版中有，更新列表无法删除它们，玩家的客户端会保留："));
    // Files only in the old tree cannot be removed by the list, so on their own they make no
    // patch; the message still names them.
    if (diff.added.empty() && diff.changed.empty()) {
        ShowInfo(QStringLiteral("两个客户端目录中的文件相同，没有需要生成的补丁。\n") + notRemovable);
        return;
    }
    // The review: every new and changed file, each with its choice of a single-file entry (the big
    // ones proposed), the rest into the archive.
    QStringList items;
    QList<bool> single;
    std::vector<std::string> paths;
    // Added files come first, then changed ones. items, single and paths are filled in step, so
    // index i names the same file in all three.
    for (const auto& [files, kind] : {std::pair{&diff.added, QStringLiteral("新增")}, std::pair{&diff.changed, QStringLiteral("修改")}}) {
        for (const TreeFile& f : *files) {
            items << QStringLiteral("%1  %2（%3 字节）").arg(kind, QDir::toNativeSeparators(Text(f.path))).arg(f.size);
            // A file of kSingleFileFrom bytes or more starts out checked.
            single << (f.size >= kSingleFileFrom);
            paths.push_back(f.path);
        }
    }
    const QString prompt = QStringLiteral("新增%1个文件，修改了%2个文件。\n").arg(diff.added.size()).arg(diff.changed.size()) + notRemovable
        + QStringLiteral("\n勾选的文件作为单独的条目下载（适合大文件：玩家只下载变了的那一个）；其余文件打包为一个压缩包。"
                         "\n点“生成补丁”把它们写入保存目录并添加到更新列表。");
    if (!PatchFilesDialog->Execute(this, prompt, items, single)) return;

    // The operator's choice stands: no file goes alone by its size only.
    PatchRequest request{Utf8Bytes(newRoot), Utf8Bytes(outDir), Utf8Bytes(baseUrl), {}, std::numeric_limits<std::uint64_t>::max()};
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (single.value(static_cast<qsizetype>(i))) request.singleFiles.insert(paths[i]);
    PatchResult patch;
    {
        WindowProgress progress(this, QStringLiteral("正在生成补丁"));
        patch = WritePatch(diff, request, progress);
    }
    if (!patch.ok()) {
        if (patch.refusals.front().kind != RefusalKind::Cancelled) ShowError(RefusalText(patch.refusals.front()));
        return;
    }
    std::vector<PatchEntry> entries;
    QString written;
    for (const PatchOutput& o : patch.outputs) {
        entries.push_back(o.entry);
        written += QStringLiteral("\n    %1（%2 字节）").arg(QDir::toNativeSeparators(QDir(outDir).filePath(Text(o.fileName)))).arg(o.size);
    }
    // An older single-file line of the same file goes only when the operator agrees.
    bool replace = false;
    // This first pass, with replacing off, only learns which older lines the new entries would
    // displace.
    const RecordUpdate asked = AppendToRecord(*memo, entries, false);
    if (!asked.replaced.empty()) {
        QString lines;
        for (const std::string& l : asked.replaced) lines += QStringLiteral("\n    ") + FromGbk(l).replace(QLatin1Char('\t'), QLatin1Char(' '));
        replace = AskYesNo(QStringLiteral("更新列表中已有以下%1个条目是同一文件的旧版本：%2\n要用新条目替换它们吗？"
                                          "（替换后新玩家只下载最新版本；选“否”则保留）")
                               .arg(asked.replaced.size()).arg(lines));
    }
    // On yes the record is rebuilt with replacing on; otherwise the first pass's result is used as
    // it is.
    const RecordUpdate update = replace ? AppendToRecord(*memo, entries, true) : asked;
    Memo1->setPlainText(MemoOf(update.text));
    // Moving to the end shows the lines just appended.
    Memo1->moveCursor(QTextCursor::End);
    QString packed;
    for (const std::string& path : patch.packedInstead) packed += QStringLiteral("\n    ") + QDir::toNativeSeparators(Text(path));
    if (!packed.isEmpty())
        written += QStringLiteral("\n以下文件的路径含有空格，更新列表无法单独列出，已放入压缩包：") + packed;
    ShowInfo(QStringLiteral("补丁已生成：%1\n已添加%2个条目到游戏更新列表%3。\n请检查后点“保存编辑文件”和“生成游戏更新列表”，再点“发布到目录…”。")
                 .arg(written).arg(update.added.size())
                 .arg(replace ? QStringLiteral("，替换了%1个旧条目").arg(update.replaced.size()) : QString()));
}

void TMainFrm::PublishBtnClick()
{
    const QString from = ChooseReleaseFolder(QStringLiteral("选择补丁文件所在目录（生成补丁时的保存目录）"));
    if (from.isEmpty()) return;
    const QString to = ChooseReleaseFolder(QStringLiteral("选择发布目录（网站根目录或同步到网站的目录）"));
    if (to.isEmpty()) return;
    QString url;
    if (!bsSkinInputDialog1->InputQuery(this, QStringLiteral("发布到目录"), QStringLiteral("发布目录的网址（例如 http://www.example.com/）："), url))
        return;
    if (!IsListAddress(Utf8Bytes(url))) {
        ShowError(QStringLiteral("网址必须是 http:// 或 https:// 开头、带有主机名且不含空格的网址"));
        return;
    }
    PublishRequest request;
    request.fromDir = Utf8Bytes(from);
    request.webRoot = Utf8Bytes(to);
    request.webRootUrl = Utf8Bytes(url);
    // AddDataFolderLists adds lists from the application folder to the request, and may refuse
    // before anything is copied.
    if (const auto refusal = AddDataFolderLists(AppDir(), request)) {
        ShowError(RefusalText(*refusal));
        return;
    }
    PublishResult result;
    {
        WindowProgress progress(this, QStringLiteral("正在发布"));
        result = Publish(request, progress);
    }
    if (!result.ok()) {
        // Unlike the patch steps, every refusal is listed, a cancel included.
        QStringList reasons;
        for (const Refusal& r : result.refusals) reasons << RefusalText(r);
        ShowError(QStringLiteral("未发布：\n") + reasons.join(QLatin1Char('\n')));
        return;
    }
    QString text = QStringLiteral("已发布到 %1：复制了%2个更新文件（%3个已在发布目录中），写入了 %4。")
                       .arg(QDir::toNativeSeparators(to)).arg(result.copied.size()).arg(result.alreadyThere.size())
                       .arg(QString::fromStdString([&] {
                           std::string names;
                           // The separator goes before every name but the first: {"a", "b"}
                           // becomes "a、b".
                           for (const std::string& n : result.listsWritten) names += (names.empty() ? "" : "、") + n;
                           return names;
                       }()));
    // Entries whose address lies outside the publish address are counted but not copied.
    if (!result.elsewhere.empty())
        text += QStringLiteral("\n%1个条目的地址不在该网址下，未复制，请自行上传。").arg(result.elsewhere.size());
    ShowInfo(text);
}
