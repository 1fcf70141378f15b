/*
 * Turns a refusal into one English line: the path first when there is one, then the wording for
 * its kind, then the system detail in parentheses.
 */
#include "Refusal.h"

std::string RefusalLine(const Refusal& r)
{
    // A kind the switch does not list leaves the wording empty.
    const char* what = "";
    switch (r.kind) {
    case RefusalKind::FolderMissing: what = "not a folder"; break;
    case RefusalKind::Unreadable: what = "cannot be read"; break;
    case RefusalKind::UnsafeName: what = "a name the launchers refuse"; break;
    case RefusalKind::NotGbk: what = "a name GBK cannot hold, so the update list cannot name it"; break;
    case RefusalKind::ArchiveTooLarge: what = "the changed files exceed what one archive may unpack to (bytes)"; break;
    case RefusalKind::WriteFailed: what = "cannot be written"; break;
    case RefusalKind::PublishedOtherBytes: what = "already published with other bytes, not replaced"; break;
    case RefusalKind::SourceMissing: what = "update file missing"; break;
    case RefusalKind::SourceOtherBytes: what = "update file has another digest than the list says"; break;
    case RefusalKind::RecordNotGbk: what = "not GBK text; save it from the tool's window first"; break;
    case RefusalKind::ListMissing: what = "not written yet; write it with the window's list button first"; break;
    case RefusalKind::ListOlderThanRecord:
        what = "does not name this entry of the update record; write it again with the window's list button first";
        break;
    // Cancelled ignores both the path and the detail.
    case RefusalKind::Cancelled: return "cancelled";
    }
    // For example, {WriteFailed, "out/a.zip", "Access is denied"} gives "out/a.zip: cannot be
    // written (Access is denied)".
    std::string line = r.path.empty() ? std::string(what) : r.path + ": " + what;
    if (!r.detail.empty()) line += " (" + r.detail + ")";
    return line;
}
