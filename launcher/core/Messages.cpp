/*
 * Turns steps, problems and core events into the player's Simplified Chinese texts. Headline gives
 * the first sentence for a step, and ProblemText gives what went wrong and what to do.
 * StepFailureMessage joins the two with line breaks, while a Failure event in EventText joins them
 * on one line. EventText chooses its text by the event's kind and returns an empty string for
 * kinds the player is not shown. The remaining functions return fixed questions, or format
 * progress from counts.
 */
#include "Messages.h"

#include <cstdio>

namespace {

// Shared tails that ProblemText appends: the first asks the player to click retry later, the
// second to contact the game's operator if the problem persists.
const char* const kRetry = "请稍后点击“重试”";
const char* const kOperator = "如果问题持续，请联系游戏运营方";

// Only ServerList names the server list; every other step, Update included, names the update list.
std::string ListName(LauncherStep step)
{
    return step == LauncherStep::ServerList ? "服务器列表" : "更新列表";
}

// Cancelled is handled first only for the two list steps. Update and Repair test it inside the
// switch, and Shortcut ignores the problem. NotSigned changes the text only for the list steps;
// any other step gets the generic headline.
std::string Headline(LauncherStep step, Problem problem)
{
    const bool notSigned = problem == Problem::NotSigned;
    if (problem == Problem::Cancelled) {
        if (step == LauncherStep::ServerList) return "已取消获取服务器列表。";
        if (step == LauncherStep::PatchList) return "已取消获取更新列表。";
    }
    switch (step) {
    case LauncherStep::ServerList: return notSigned ? "服务器列表未经本登陆器的运营者签名，已拒绝使用。" : "无法获取服务器列表。";
    case LauncherStep::PatchList: return notSigned ? "更新列表未经本登陆器的运营者签名，未进行任何更新。" : "无法获取更新列表。";
    case LauncherStep::Update: return problem == Problem::Cancelled ? "更新已取消。" : "更新失败。";
    case LauncherStep::Repair: return problem == Problem::Cancelled ? "检查已取消。" : "修复失败。";
    case LauncherStep::Shortcut: return "无法在桌面创建快捷方式。";
    default: return "出现错误。";
    }
}

} // namespace

// httpStatus is used only by HttpStatus. Other, and any problem not listed, fall to the default,
// which also asks for the content of the details.
std::string ProblemText(Problem problem, int httpStatus)
{
    const std::string retry = kRetry, contact = kOperator;
    switch (problem) {
    case Problem::Resolve: return "找不到服务器的地址。请检查网络连接后点击“重试”。";
    case Problem::Connect: return "无法连接到服务器。请检查网络后点击“重试”；" + contact + "。";
    case Problem::TimedOut: return "服务器长时间没有响应。" + retry + "。";
    case Problem::Stalled: return "服务器长时间没有传来数据，网络可能不稳定。" + retry + "。";
    case Problem::HttpStatus:
        return "服务器返回错误 (HTTP " + std::to_string(httpStatus) + ")。" + retry + "；" + contact + "。";
    case Problem::TooLarge: return "服务器返回的内容超出了允许的大小。请联系游戏运营方。";
    case Problem::CutShort: return "下载的内容不完整，连接可能中断了。请点击“重试”。";
    case Problem::Tls: return "安全连接失败，服务器的证书无效或不受信任。请检查电脑的日期和时间后点击“重试”；" + contact + "。";
    case Problem::Redirect: return "服务器把请求转到了不允许的地址，已拒绝。请联系游戏运营方。";
    case Problem::Cancelled: return "如需继续，请点击“重试”。";
    case Problem::BadAddress: return "下载地址无效。请联系游戏运营方。";
    case Problem::DigestMismatch: return "文件校验失败，下载的内容与更新列表不符。请点击“重试”；" + contact + "。";
    case Problem::DiskFull: return "磁盘空间不足。请清理磁盘空间后点击“重试”。";
    case Problem::NoPermission: return "没有写入权限，无法修改游戏文件夹中的文件。请检查文件夹的权限（或以管理员身份运行登陆器）后点击“重试”。";
    case Problem::InUse: return "文件正被其他程序使用。请关闭游戏和相关程序后点击“重试”。";
    case Problem::PathRefused: return "更新列表要求写入不允许的位置，已拒绝。请联系游戏运营方。";
    case Problem::NotSigned: return "为了安全，登陆器只使用运营方签名的列表。请联系游戏运营方。";
    case Problem::ListUnreadable: return "列表的内容无法识别。" + retry + "；" + contact + "。";
    case Problem::BadArchive: return "更新包已损坏或无法解压。请点击“重试”；" + contact + "。";
    case Problem::NoSource: return "更新列表中已没有这个文件，无法重新下载。请联系游戏运营方。";
    default: return "出现了错误。请点击“重试”；" + contact + "，并提供“详细信息”中的内容。";
    }
}

// A null failure counts as Problem::Other with status 0, giving the step's generic headline and
// the default advice. The file line appears only when the failure names a file.
std::string StepFailureMessage(LauncherStep step, const LauncherEvent* failure)
{
    const Problem problem = failure ? failure->problem : Problem::Other;
    std::string text = Headline(step, problem) + "\n";
    if (failure && !failure->name.empty()) text += "文件: " + failure->name + "\n";
    return text + ProblemText(problem, failure ? failure->httpStatus : 0);
}

std::string LauncherReplacedMessage()
{
    return "登陆器已更新，正在重新启动。";
}

std::string IncompleteClientQuestion()
{
    return "更新没有完成，游戏客户端可能不完整，进入游戏后可能出错。\n确定要现在进入游戏吗？（建议先点击“重试”完成更新。）";
}

std::string CloseDuringUpdateQuestion()
{
    return "正在更新，确定要退出吗？\n已下载的内容会保留，下次启动登陆器时继续更新。";
}

std::string EventText(const LauncherEvent& e)
{
    const std::string number = std::to_string(e.number);
    // The position suffix appears only when count is positive. Example: index 3 and count 10 give
    // " (3/10)". Only Connecting during Update and Applying use it.
    const std::string position = e.count > 0 ? " (" + std::to_string(e.index) + "/" + std::to_string(e.count) + ")" : "";
    switch (e.kind) {
    case EventKind::Shortcut: return "已在桌面创建快捷方式。";
    // Only a Shortcut warning is shown, as the shortcut headline; warnings of any other step give
    // an empty text.
    case EventKind::Warning: return e.step == LauncherStep::Shortcut ? Headline(LauncherStep::Shortcut, Problem::Other) : "";
    case EventKind::Connecting:
        if (e.step == LauncherStep::Update) return "正在连接… " + e.name + position;
        return "正在连接服务器，获取" + ListName(e.step) + "…";
    case EventKind::ListFetched: return "已获取" + ListName(e.step) + "。";
    case EventKind::SignatureVerified: return ListName(e.step) + "的签名验证通过。";
    case EventKind::ServerKept: return "服务器: " + e.name;
    case EventKind::ServerDropped: return "服务器列表中有一行无法识别，已跳过。";
    case EventKind::ServersOffered: return e.number == 0 ? "没有可选择的服务器。" : "共有 " + number + " 个服务器可供选择。";
    case EventKind::EntryDropped: return "更新列表中有一行无法识别，已跳过。";
    case EventKind::EntryToApply: return "待更新: " + e.name;
    case EventKind::NothingToApply: return "客户端已是最新版本。";
    case EventKind::Applying: return "正在更新 " + e.name + position;
    case EventKind::Applied: return "已更新: " + e.name;
    case EventKind::UpdatesApplied: return "更新完成: " + number + " 个文件";
    case EventKind::LauncherReplaced: return "登陆器已更新。";
    case EventKind::NoConsent: return "未更新";
    case EventKind::QuickCheckDiffers:
        return "有 " + number + " 个游戏文件与更新时不同或已丢失，游戏可能出错。请点击“检查并修复客户端”。";
    case EventKind::FileDamaged: return "文件已损坏或丢失: " + e.name;
    case EventKind::FileRepaired: return "已修复: " + e.name;
    case EventKind::FileNotRepaired:
        // With no file name, the text names the client as a whole instead.
        return "无法修复" + (e.name.empty() ? std::string("客户端") : " " + e.name) + "。" + ProblemText(e.problem, e.httpStatus);
    case EventKind::ArchiveUnchecked: return "无法检查由 " + e.name + " 解压的文件（它们由旧版登陆器更新，没有记录）。";
    case EventKind::CheckCancelled: return "检查已取消。如需继续，请再次点击“检查并修复客户端”。";
    // number is the files checked, index those repaired and count those still not repaired. A
    // cancelled check gives an empty text here.
    case EventKind::ClientChecked:
        if (e.problem == Problem::Cancelled) return "";
        if (e.count > 0)
            return "检查完成：共 " + number + " 个文件，修复 " + std::to_string(e.index) + " 个，仍有 " + std::to_string(e.count)
                + " 个文件无法修复。";
        return "检查完成：共 " + number + " 个文件，修复 " + std::to_string(e.index) + " 个，客户端完整。";
    // Unlike StepFailureMessage, the headline, the file and the advice stay on one line.
    case EventKind::Failure: {
        std::string text = Headline(e.step, e.problem);
        if (!e.name.empty()) text += "文件: " + e.name + "。";
        return text + ProblemText(e.problem, e.httpStatus);
    }
    default: return "";
    }
}

namespace {

std::string OneDecimal(double value)
{
    char text[32];
    // One decimal place: 35.04 gives "35.0".
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

std::string CheckProgressText(const CheckProgress& p)
{
    // Byte counts are shown in MiB. Example: 36700160 bytes done of 125829120 gives "35.0/120.0".
    const double mib = 1024.0 * 1024.0;
    return "正在检查客户端文件: " + std::to_string(p.filesDone) + "/" + std::to_string(p.files) + " 个文件，"
        + OneDecimal(static_cast<double>(p.bytesDone) / mib) + "/" + OneDecimal(static_cast<double>(p.bytes) / mib) + " MiB，"
        + OneDecimal(p.mibPerSecond) + " MiB/s";
}

std::string RepairQuestion(std::size_t differing)
{
    return "有 " + std::to_string(differing) + " 个游戏文件与更新时不同或已丢失，游戏可能出错。\n"
           "是否现在检查并修复客户端？（只重新下载损坏的文件）";
}

// The extra advice is appended only when count shows files still not repaired.
std::string RepairDoneMessage(const LauncherEvent& checked)
{
    std::string text = EventText(checked);
    if (checked.count > 0) text += "\n请点击“详细信息”查看原因，稍后再次点击“检查并修复客户端”；如果问题持续，请联系游戏运营方。";
    return text;
}
