/*
 * Builds what a publication takes from the data folder, and turns the release path's refusals and
 * progress figures into the Chinese text that the window and the command line show.
 * AddDataFolderLists reads PatchList.txt and checks it against the update record before it adds
 * anything to the request. RefusalText and ProgressText only format values they are given.
 */
#include "ReleaseSupport.h"

#include "DataFolder.h"
#include "Gbk.h"
#include "Reasons.h"

#include "util/FileIo.h"
#include "util/HUtil32.h"
#include "util/ListFiles.h"

#include <QDir>

#include <set>

namespace {

// The UTF-8 path as a QString with the platform's separators, so a path shows with backslashes on
// Windows.
QString Shown(const std::string& utf8)
{
    return QDir::toNativeSeparators(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

} // namespace

std::optional<Refusal> AddDataFolderLists(const QString& dataFolder, PublishRequest& request)
{
    // The name is appended directly to dataFolder, so dataFolder must already end in a separator.
    auto readList = [&](const char* name) { return ReadWholeFile(NativePath(dataFolder + QLatin1String(name))); };
    const auto patchList = readList("PatchList.txt");
    // With no PatchList.txt the request is left untouched and the refusal names the expected path.
    if (!patchList) return Refusal{RefusalKind::ListMissing, (dataFolder + QStringLiteral("PatchList.txt")).toStdString(), {}};
    request.entries = ReadPatchList(*patchList, ListKey()).entries;
    // A missing or unreadable update record skips the check, and the lists are taken as they are.
    if (const auto record = ReadWholeFile(NativePath(dataFolder + QString::fromUtf8(kPatchRecordName)))) {
        std::set<std::string> listed;
        // The key joins MD5 and URL with a tab, so an entry counts as named only when both agree.
        // A record entry with the same URL but a new MD5 therefore refuses the list.
        for (const PatchEntry& e : request.entries) listed.insert(e.md5 + '\t' + e.url);
        // The record's entries through the launcher's own reader, as a published list gives them.
        for (const PatchEntry& e : ReadPatchList(ScrambleText(*record, ListKey()), ListKey()).entries)
            if (!listed.count(e.md5 + '\t' + e.url))
                return Refusal{RefusalKind::ListOlderThanRecord, (dataFolder + QStringLiteral("PatchList.txt")).toStdString(),
                    FromGbk(e.url).toStdString()};
    }
    // The pairs go in this order: PatchList.txt, then its signature.
    request.lists.push_back({"PatchList.txt", patchList});
    // readList yields nullopt when the signature file is absent; the pair is pushed either way.
    request.lists.push_back({"PatchList.txt.sig", readList("PatchList.txt.sig")});
    // Without List.txt, neither it nor its signature enters the request.
    if (const auto serverList = readList("List.txt")) {
        request.lists.push_back({"List.txt", serverList});
        request.lists.push_back({"List.txt.sig", readList("List.txt.sig")});
    }
    return std::nullopt;
}

QString RefusalText(const Refusal& r)
{
    const QString path = Shown(r.path);
    const QString detail = r.detail.empty() ? QString() : ReasonText(r.detail);
    switch (r.kind) {
    case RefusalKind::FolderMissing:
        return QStringLiteral("%1 不是一个目录，请选择已有的目录").arg(path);
    case RefusalKind::Unreadable:
        return QStringLiteral("无法读取 %1：%2").arg(path, detail);
    case RefusalKind::UnsafeName:
        return QStringLiteral("%1 的名称登陆器不接受（设备名、“..”、末尾的点或空格、: ? * < > | \" 等），请改名后重试").arg(path);
    case RefusalKind::NotGbk:
        return QStringLiteral("%1 的名称含有GB2312/GBK无法表示的字符，更新列表无法写入它，请改名后重试").arg(path);
    case RefusalKind::ArchiveTooLarge:
        // Here detail is used raw as the byte count, not passed through ReasonText.
        return QStringLiteral("变化的文件共 %1 字节，超过登陆器对一个压缩包的解压上限，请把大文件设为单独下载").arg(QString::fromStdString(r.detail));
    case RefusalKind::WriteFailed:
        return QStringLiteral("无法写入 %1：%2").arg(path, detail);
    case RefusalKind::PublishedOtherBytes:
        return QStringLiteral("发布目录中已有 %1，但内容不同：已发布的文件不会被覆盖（持有旧列表的登陆器仍在下载它）。"
                              "请重新生成补丁，新文件会按内容得到新名称").arg(path);
    case RefusalKind::SourceMissing:
        return QStringLiteral("找不到更新文件 %1，请选择生成补丁时的保存目录").arg(path);
    case RefusalKind::SourceOtherBytes:
        return QStringLiteral("更新文件 %1 的MD5值与更新列表中的不同，请重新生成补丁").arg(path);
    case RefusalKind::RecordNotGbk:
        return QStringLiteral("%1 不是GB2312/GBK编码的文本，请先在本工具中读取并点“保存编辑文件”").arg(path);
    case RefusalKind::ListMissing:
        return QStringLiteral("还没有生成 %1，请先点“生成游戏更新列表”").arg(path);
    case RefusalKind::ListOlderThanRecord:
        return QStringLiteral("%1 中没有更新记录里的条目（%2），是在生成补丁之前写的：请先点“生成游戏更新列表”").arg(path, detail);
    case RefusalKind::Cancelled:
        return QStringLiteral("已取消");
    }
    // Reached only for a kind outside the enumerators handled above.
    return path;
}

QString ProgressText(const ProgressFigures& f)
{
    // Byte counts are shown in MiB with one decimal, e.g. 3670016 bytes gives 3.5.
    const double mib = 1024.0 * 1024.0;
    QString text = QStringLiteral("%1 / %2 个文件，%3 / %4 MiB")
                       .arg(f.filesDone).arg(f.filesTotal)
                       .arg(f.bytesDone / mib, 0, 'f', 1).arg(f.bytesTotal / mib, 0, 'f', 1);
    if (f.mibPerSecond > 0) text += QStringLiteral("，%1 MiB/s").arg(f.mibPerSecond, 0, 'f', 1);
    // Adding 0.5 before truncating rounds to the nearest second: 1.4 shows 1 and 1.6 shows 2. A
    // negative value leaves the part out.
    if (f.secondsLeft >= 0) text += QStringLiteral("，剩余约 %1 秒").arg(static_cast<long long>(f.secondsLeft + 0.5));
    return text;
}
