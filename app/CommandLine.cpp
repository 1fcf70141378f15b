/*
 * Dispatches the command-line commands. RunCommandLine looks up the second argument in kCommands
 * and calls that row's handler, or returns nullopt so the window starts. make-patch compares two
 * client folders, writes the patch files and extends the update record in the program's folder.
 * publish writes both lists from the saved state, then copies them and the update files to a web
 * root. The handlers share the option parser, the required-option test and the refusal printer,
 * and return the kExit codes.
 */
#include "CommandLine.h"

#include "CheckCommand.h"

#include "DataFolder.h"
#include "Gbk.h"
#include "PublishLists.h"
#include "ReleaseSupport.h"

#include "release/ClientTree.h"
#include "release/MakePatch.h"
#include "release/Publish.h"
#include "util/FileIo.h"
#include "util/HUtil32.h"
#include "util/ListFiles.h"

#include <QFileInfo>
#include <QMap>

#include <iterator>
#include <set>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Each row holds the command word, its --help text and its handler. FindCommand and the help
// listing both walk this array in order, and each handler looks up its own usage here by name.
const CommandRow kCommands[] = {
    {"make-patch",
        "usage: launcher-configurator make-patch --old OLD --new NEW --base-url URL --out DIR [--single PATH]...\n"
        "Compares the client folders OLD and NEW, writes one archive of the new and changed files (and a copy of\n"
        "each file named by --single or of 16 MiB or more, as a single-file entry) into DIR, named by content,\n"
        "and appends their entry lines to the update record in the tool's data folder. URL is the address at\n"
        "which DIR's files will be served. Files only in OLD are named: an update list cannot remove them.\n",
        &MakePatchCommand},
    {"publish",
        "usage: launcher-configurator publish --from DIR --to WEBROOT --web-root-url URL [--prune-older-than DAYS]\n"
        "Writes PatchList.txt from the update record and List.txt from the saved server list in the tool's data\n"
        "folder, as the window's buttons do (signed when signing is on: the key's passphrase from the variable\n"
        "LAUNCHER_SIGN_PASSPHRASE, else typed on the terminal). Then copies every update file PatchList.txt\n"
        "names and WEBROOT lacks from DIR (by file name), then PatchList.txt (+.sig), then List.txt (+.sig), each\n"
        "put in place whole. An address that begins with URL is the file WEBROOT + the rest of the address. A\n"
        "name WEBROOT already holds with other bytes is refused. --prune-older-than removes content-named\n"
        "update files no entry names any more that are older than DAYS days.\n",
        &PublishCommand},
    {"check", kCheckUsage, &CheckCommand},
};

// Writes the line as UTF-8 with a newline and flushes at once, so lines on out and err appear in
// the order they were printed.
void Print(std::FILE* to, const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

// Release results carry paths as UTF-8 bytes, matching the Utf8Bytes conversion the handlers apply
// to their options.
QString Utf8Text(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// "--name value" pairs; the names a command takes, with multi naming those it takes repeatedly.
// Anything else, a missing value or a repeated single option is a usage error (nullopt).
std::optional<QMultiMap<QString, QString>> ParseOptions(const QStringList& args, const std::set<QString>& names,
    const std::set<QString>& multi, CommandStreams& io)
{
    QMultiMap<QString, QString> options;
    // Options start at index 2, after the program and the command word. Each name needs a
    // following value, so "--old" as the last argument is an error.
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString name = args[i];
        if (!names.count(name) || i + 1 >= args.size()) {
            Print(io.err, QStringLiteral("error: %1").arg(names.count(name) ? name + QStringLiteral(" needs a value")
                                                                              : QStringLiteral("unknown argument ") + name));
            return std::nullopt;
        }
        // A second --old is refused, while a second --single is stored alongside the first.
        if (options.contains(name) && !multi.count(name)) {
            Print(io.err, QStringLiteral("error: %1 given twice").arg(name));
            return std::nullopt;
        }
        options.insert(name, args[++i]);
    }
    return options;
}

bool WantsHelp(const QStringList& args, const char* usage, CommandStreams& io)
{
    // --help counts anywhere in the arguments, even in a value's place: "--out --help" prints the
    // usage.
    if (!args.contains(QStringLiteral("--help")) && !args.contains(QStringLiteral("-h"))) return false;
    std::fputs(usage, io.out);
    return true;
}

bool Require(const QMultiMap<QString, QString>& options, std::initializer_list<const char*> names, const char* usage,
    CommandStreams& io)
{
    for (const char* name : names) {
        // Names are checked in the given order; only the first missing one is reported, followed
        // by the usage on err.
        if (!options.contains(QString::fromLatin1(name))) {
            Print(io.err, QStringLiteral("error: %1 is required").arg(QString::fromLatin1(name)));
            std::fputs(usage, io.err);
            return false;
        }
    }
    return true;
}

// Prints each refusal as a "refused:" line and returns kExitRefused, so callers can return its
// result directly.
int ReportRefusals(const Refusals& refusals, CommandStreams& io)
{
    for (const Refusal& r : refusals) Print(io.err, QStringLiteral("refused: ") + Utf8Text(RefusalLine(r)));
    return kExitRefused;
}

QString EntryText(const std::string& gbkLine)
{
    QString text = FromGbk(gbkLine);
    // Tabs separate the record's fields; printing them as spaces keeps each entry on one plain
    // line.
    return text.replace(QLatin1Char('\t'), QLatin1Char(' '));
}

QString Size(std::uint64_t bytes)
{
    // A plain byte count with no locale grouping, so the output is the same on every machine.
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

void AttachParentConsole()
{
#ifdef _WIN32
    // When stdout already has a valid handle, such as a redirect to a file, nothing changes.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE) return;
    // Otherwise the program attaches to its parent's console; if there is none, it returns and the
    // streams stay as they were.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // The console is switched to UTF-8 to match Print, and both C streams are reopened on it.
    SetConsoleOutputCP(CP_UTF8);
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
#endif
}

const CommandRow* FindCommand(const QString& name)
{
    for (const CommandRow& row : kCommands)
        if (name == QLatin1String(row.name)) return &row;
    return nullptr;
}

std::optional<int> RunCommandLine(const QStringList& args, CommandStreams& io)
{
    // With only the program name there is no command, so nullopt lets the window open.
    if (args.size() < 2) return std::nullopt;
    if (args[1] == QStringLiteral("--help") || args[1] == QStringLiteral("help")) {
        std::fputs("usage: launcher-configurator [<command> [options]]\nWithout a command the window opens. Commands:\n", io.out);
        for (const CommandRow& row : kCommands) Print(io.out, QStringLiteral("  ") + QLatin1String(row.name));
        std::fputs("launcher-configurator <command> --help shows a command's options.\n"
                   "Exit status: 0 done, 1 a step was refused or a check found faults, 2 bad arguments.\n", io.out);
        return kExitOk;
    }
    const CommandRow* row = FindCommand(args[1]);
    if (!row) {
        // Options the window's program takes itself (Qt's own, such as -platform) stay the window's.
        if (args[1].startsWith(QLatin1Char('-'))) return std::nullopt;
        Print(io.err, QStringLiteral("error: unknown command ") + args[1] + QStringLiteral(" (see --help)"));
        return kExitBadArguments;
    }
    // Help is checked before options are parsed, so "make-patch --help" works without the required
    // options.
    if (WantsHelp(args, row->usage, io)) return kExitOk;
    // The handler receives the full list, including the program name and the command word.
    return row->run(args, io);
}

int MakePatchCommand(const QStringList& args, CommandStreams& io)
{
    // The usage is looked up in kCommands, so this row must stay there under this name, or
    // FindCommand returns null.
    const char* usage = FindCommand(QStringLiteral("make-patch"))->usage;
    const auto options = ParseOptions(args,
        {QStringLiteral("--old"), QStringLiteral("--new"), QStringLiteral("--base-url"), QStringLiteral("--out"),
            QStringLiteral("--single")},
        {QStringLiteral("--single")}, io);
    if (!options) return kExitBadArguments;
    if (!Require(*options, {"--old", "--new", "--base-url", "--out"}, usage, io)) return kExitBadArguments;
    const std::string baseUrl = Utf8Bytes(options->value(QStringLiteral("--base-url")));
    // The base URL is validated before the record or either folder is touched.
    if (!IsListAddress(baseUrl)) {
        Print(io.err, QStringLiteral("error: --base-url must be an http or https address with a host name and no space"));
        return kExitBadArguments;
    }

    // The record is read before any work, so that a record the tool cannot extend stops it early.
    const std::string recordPath = NativePath(AppDir() + QString::fromUtf8(kPatchRecordName));
    std::string record;
    if (FileExists(recordPath)) {
        std::string error;
        auto bytes = ReadWholeFile(recordPath, &error);
        if (!bytes) return ReportRefusals({{RefusalKind::Unreadable, recordPath, error}}, io);
        bool valid = false;
        FromGbk(*bytes, &valid);
        // A record whose bytes look like UTF-8, or that does not decode as GBK, is refused rather
        // than extended.
        if (LooksLikeUtf8(*bytes) || !valid) return ReportRefusals({{RefusalKind::RecordNotGbk, recordPath, {}}}, io);
        record = std::move(*bytes);
    } else {
        // A new record starts with a GBK header comment naming the five tab-separated columns,
        // followed by CRLF.
        record = *ToGbk(QStringLiteral(";文件类型(0=普通文件 1=登陆器 2=ZIP压缩文件)\t目录\t文件名称\tMD5值\t下载地址")) + "\r\n";
    }

    ReleaseObserver quiet;
    const TreeDiff diff = CompareTrees(Utf8Bytes(options->value(QStringLiteral("--old"))),
        Utf8Bytes(options->value(QStringLiteral("--new"))), quiet);
    // A refused comparison ends the command before anything is written.
    if (!diff.ok()) return ReportRefusals(diff.refusals, io);
    for (const TreeFile& f : diff.added) Print(io.out, QStringLiteral("new: %1 (%2)").arg(Utf8Text(f.path), Size(f.size)));
    for (const TreeFile& f : diff.changed) Print(io.out, QStringLiteral("changed: %1 (%2)").arg(Utf8Text(f.path), Size(f.size)));
    // Files only in OLD are listed for the operator, because an update list cannot remove them.
    for (const TreeFile& f : diff.onlyInOld)
        Print(io.out, QStringLiteral("not removable by an update: %1").arg(Utf8Text(f.path)));
    // With nothing added or changed, no archive is written and the record is left untouched; the
    // exit status is still 0.
    if (diff.added.empty() && diff.changed.empty()) {
        Print(io.out, QStringLiteral("no changes"));
        return kExitOk;
    }

    PatchRequest request;
    request.newRoot = Utf8Bytes(options->value(QStringLiteral("--new")));
    request.outDir = Utf8Bytes(options->value(QStringLiteral("--out")));
    request.baseUrl = baseUrl;
    // Relative to the new folder, with either separator.
    for (QString single : options->values(QStringLiteral("--single")))
        request.singleFiles.insert(Utf8Bytes(single.replace(QLatin1Char('\\'), QLatin1Char('/'))));
    const PatchResult patch = WritePatch(diff, request, quiet);
    if (!patch.ok()) return ReportRefusals(patch.refusals, io);

    // These files were packed into the archive instead of getting a single-file entry, because
    // their paths contain a space.
    for (const std::string& path : patch.packedInstead)
        Print(io.out, QStringLiteral("in the archive instead of a single-file entry (the list cannot name a path with a space): ")
                          + Utf8Text(path));
    std::vector<PatchEntry> entries;
    for (const PatchOutput& o : patch.outputs) {
        Print(io.out, QStringLiteral("written: %1 (%2, %3 files)").arg(Utf8Text(o.fileName), Size(o.size)).arg(o.contents.size()));
        entries.push_back(o.entry);
    }
    // The new entries are merged into the record text. The result says which lines were replaced,
    // added or already listed, and those are printed only after the write succeeds.
    const RecordUpdate update = AppendToRecord(record, entries);
    std::string error;
    // The record is replaced whole, and only after the patch files exist; a failed write becomes a
    // refusal carrying its error.
    if (!WriteFileAtomic(recordPath, update.text, error)) return ReportRefusals({{RefusalKind::WriteFailed, recordPath, error}}, io);
    for (const std::string& line : update.replaced) Print(io.out, QStringLiteral("entry replaced: ") + EntryText(line));
    for (const std::string& line : update.added) Print(io.out, QStringLiteral("entry added: ") + EntryText(line));
    for (const std::string& line : update.kept) Print(io.out, QStringLiteral("entry already listed: ") + EntryText(line));
    return kExitOk;
}

int PublishCommand(const QStringList& args, CommandStreams& io)
{
    const char* usage = FindCommand(QStringLiteral("publish"))->usage;
    const auto options = ParseOptions(args,
        {QStringLiteral("--from"), QStringLiteral("--to"), QStringLiteral("--web-root-url"), QStringLiteral("--prune-older-than")},
        {}, io);
    if (!options) return kExitBadArguments;
    if (!Require(*options, {"--from", "--to", "--web-root-url"}, usage, io)) return kExitBadArguments;
    PublishRequest request;
    request.fromDir = Utf8Bytes(options->value(QStringLiteral("--from")));
    request.webRoot = Utf8Bytes(options->value(QStringLiteral("--to")));
    request.webRootUrl = Utf8Bytes(options->value(QStringLiteral("--web-root-url")));
    if (!IsListAddress(request.webRootUrl)) {
        Print(io.err, QStringLiteral("error: --web-root-url must be an http or https address with a host name and no space"));
        return kExitBadArguments;
    }
    if (options->contains(QStringLiteral("--prune-older-than"))) {
        bool number = false;
        const int days = options->value(QStringLiteral("--prune-older-than")).toInt(&number);
        // A value of 0 is accepted, while a negative or non-numeric value is a usage error.
        if (!number || days < 0) {
            Print(io.err, QStringLiteral("error: --prune-older-than takes a number of days"));
            return kExitBadArguments;
        }
        request.pruneOlderThanDays = days;
    }

    // The lists are written from the saved state first, as the window's buttons write them, and
    // go out from the data folder as written there.
    if (const std::vector<std::string> refused = WriteListsFromSavedState(AppDir(), &CommandLinePassphrase); !refused.empty()) {
        for (const std::string& line : refused) Print(io.err, QStringLiteral("refused: ") + Utf8Text(line));
        return kExitRefused;
    }
    // The data folder's newly written lists are added to the request so Publish copies them too; a
    // refusal here stops before any copying.
    if (const auto refusal = AddDataFolderLists(AppDir(), request)) return ReportRefusals({*refusal}, io);

    ReleaseObserver quiet;
    const PublishResult result = Publish(request, quiet);
    if (!result.ok()) return ReportRefusals(result.refusals, io);
    // Each outcome is printed under its own prefix on out, since none of them is a refusal.
    for (const std::string& f : result.copied) Print(io.out, QStringLiteral("copied: ") + Utf8Text(f));
    for (const std::string& f : result.alreadyThere) Print(io.out, QStringLiteral("already published: ") + Utf8Text(f));
    // Addresses outside the web root URL are only reported, decoded from GBK.
    for (const std::string& u : result.elsewhere)
        Print(io.out, QStringLiteral("not below the web root's address, not copied: ") + FromGbk(u));
    for (const std::string& f : result.listsWritten) Print(io.out, QStringLiteral("written: ") + Utf8Text(f));
    for (const std::string& f : result.pruned) Print(io.out, QStringLiteral("removed: ") + Utf8Text(f));
    return kExitOk;
}
