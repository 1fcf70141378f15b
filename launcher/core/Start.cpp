#include "Start.h"

#include "Limits.h"
#include "ListVerify.h"
#include "Text.h"
#include "util/HUtil32.h"
#include "util/SafePath.h"

#include <filesystem>

namespace {

void Report(const StartContext& context, const std::string& line)
{
    if (context.ui) context.ui->reportLine(line);
}

void ReportDropped(const StartContext& context, const char* what, const std::vector<DroppedLine>& dropped)
{
    for (const DroppedLine& d : dropped)
        Report(context, std::string(what) + " dropped: line " + std::to_string(d.lineNumber) + ": " + ShownGbk(d.reason));
}

// Stores a fetched list in the client folder, replacing the previous copy whole. A link or a
// folder in its place is not replaced.
bool StoreList(const StartContext& context, const std::string& fileName, const std::string& data, std::string& error)
{
    auto root = FolderHandle::Open(context.clientDir, error);
    if (!root) return false;
    const EntryState state = root->state(fileName);
    if (state.kind == EntryKind::Link || state.kind == EntryKind::Folder || state.kind == EntryKind::Other) {
        error = state.kind == EntryKind::Link ? "it is a link" : "it is not a regular file";
        return false;
    }
    auto file = root->createTemporary(std::string(kOwnNamePrefix) + "list-", error);
    return file && file->write(data.data(), data.size(), error) && file->finish(0, error)
        && file->putInPlace(*root, fileName, error, &state);
}

// Fetches a list or its signature (address in GBK) whole into sink, within the list deadline.
FetchResult FetchWhole(const StartContext& context, const std::string& address, std::uint64_t maxBytes, StringSink& sink)
{
    FetchLimits limits;
    limits.stallTimeout = std::chrono::milliseconds(static_cast<long long>(context.timeoutSeconds * 1000));
    limits.stallBytes = kStallBytes;
    limits.deadline = kListDeadline;
    limits.maxBytes = maxBytes;
    FetchGuard guard(limits, sink, context.cancel);
    return context.fetcher->fetch(GbkToUtf8(address), guard);
}

std::string SequenceStateName(const std::string& fileName)
{
    return fileName + ".seq";
}

// The newest sequence accepted for a signed list; 0 when none was. Only this launcher writes the
// file (no list entry may name it), so a damaged one is reported and read as 0.
std::uint64_t AcceptedSequence(const StartContext& context, const std::string& fileName)
{
    std::string error;
    auto root = FolderHandle::Open(context.clientDir, error);
    const std::string name = SequenceStateName(fileName);
    if (!root || root->state(name).kind == EntryKind::Missing) return 0;
    auto file = root->openForReading(name, error);
    std::string text(file && file->size() <= 32 ? static_cast<std::size_t>(file->size()) : 0, '\0');
    if (file && file->size() <= 32 && (text.empty() || file->readAt(0, text.data(), text.size())))
        if (const auto sequence = ParseSequenceState(text)) return *sequence;
    Report(context, "warning: " + PlainText(JoinPath(context.clientDir, name)) + " is unreadable; read as 0");
    return 0;
}

// Checks the signature beside a fetched list. False with the reason in why.
bool CheckListSignature(const StartContext& context, const std::string& address, const std::string& fileName,
    const std::string& data, std::uint64_t& sequence, std::string& why)
{
    const KeyBlock& key = context.settings.key;
    if (key.state != KeyBlockState::Present) {
        why = "the launcher's key is unreadable";
        return false;
    }
    const std::string sigAddress = SignatureAddress(address);
    StringSink sink;
    const FetchResult result = FetchWhole(context, sigAddress, kMaxSignatureFileSize, sink);
    if (!result.ok) {
        why = ShownGbk(sigAddress) + ": " + PlainText(result.error);
        return false;
    }
    const auto signature = ParseSignatureFile(sink.data);
    if (!signature) {
        why = "the signature file is not one of ours";
        return false;
    }
    if (signature->name != fileName) {
        why = "the signature is for " + PlainText(signature->name);
        return false;
    }
    if (!VerifyListSignature(key.point, SignedPrefix(signature->name, signature->sequence), data, signature->signature)) {
        why = "the signature does not match the list";
        return false;
    }
    const std::uint64_t accepted = AcceptedSequence(context, fileName);
    if (signature->sequence < accepted) {
        why = "the list is older than one already accepted (sequence " + std::to_string(signature->sequence) + " < "
            + std::to_string(accepted) + ")";
        return false;
    }
    sequence = signature->sequence;
    return true;
}

// Fetches a list address into data and stores it as fileName. False when nothing usable arrived.
bool FetchList(const StartContext& context, const std::string& address, const std::string& fileName, const char* what,
    std::string& data, std::string& errorLine, bool* notSigned = nullptr)
{
    const std::string shown = ShownGbk(address);
    const auto fail = [&](const std::string& why) {
        errorLine = std::string("error: ") + what + " unreachable: " + why;
        Report(context, errorLine);
        return false;
    };
    if (!IsWebAddress(address)) return fail("\"" + shown + "\" is not an http or https address");
    if (!context.fetcher) return fail(shown + ": no fetcher");
    StringSink sink;
    const FetchResult result = FetchWhole(context, address, kMaxListBytes, sink);
    if (!result.ok) return fail(shown + ": " + PlainText(result.error));
    data = std::move(sink.data);
    std::string why;
    std::uint64_t sequence = 0;
    const bool signedList = context.settings.key.state != KeyBlockState::Absent;
    if (signedList && !CheckListSignature(context, address, fileName, data, sequence, why)) {
        errorLine = std::string("error: ") + what + " not signed by its operator: " + why;
        Report(context, errorLine);
        if (notSigned) *notSigned = true;
        data.clear();
        return false;
    }
    if (!StoreList(context, fileName, data, why))
        Report(context, "warning: cannot store " + PlainText(JoinPath(context.clientDir, fileName)) + ": " + PlainText(why)
                + "; the list is read from what arrived");
    Report(context, "fetched: " + shown + " -> " + fileName + " (" + std::to_string(data.size()) + " bytes)");
    if (signedList) {
        if (!StoreList(context, SequenceStateName(fileName), SequenceStateText(sequence), why))
            Report(context, "warning: cannot store " + PlainText(JoinPath(context.clientDir, SequenceStateName(fileName)))
                    + ": " + PlainText(why));
        Report(context, "signature verified: " + fileName + " sequence " + std::to_string(sequence));
    }
    return true;
}

// Passes everything on and keeps the last error line, for the message that ends a failed step.
class ErrorKeeper : public LauncherUi {
public:
    explicit ErrorKeeper(LauncherUi* inner) : inner_(inner) {}
    void reportLine(const std::string& line) override
    {
        if (line.rfind("error: ", 0) == 0) lastError = line;
        if (inner_) inner_->reportLine(line);
    }
    void progress(const UpdateProgress& p) override
    {
        if (inner_) inner_->progress(p);
    }
    bool askConsent(const std::string& question) override { return inner_ && inner_->askConsent(question); }
    void showServers(const std::vector<ServerChoice>& servers) override
    {
        if (inner_) inner_->showServers(servers);
    }
    void tell(const std::string& message, bool warning) override
    {
        if (inner_) inner_->tell(message, warning);
    }
    std::string lastError;

private:
    LauncherUi* inner_;
};

} // namespace

StartContext MakeStartContext(const LauncherOptions& options, const std::string& selfPath, const std::string& defaultDesktop)
{
    StartContext context;
    context.selfPath = selfPath;
    context.clientDir = options.clientDir ? AbsolutePath(*options.clientDir) : FolderOf(selfPath);
    context.desktopDir = options.desktopDir ? AbsolutePath(*options.desktopDir) : defaultDesktop;
    context.timeoutSeconds = options.timeoutSeconds;
    return context;
}

bool MakeShortcut(const StartContext& context)
{
    std::string result;
    const std::string name = ShownGbk(context.settings.lnkName);
    if (!context.writeShortcut) {
        Report(context, "error: shortcut: this launcher makes no shortcut");
        return false;
    }
    if (!context.writeShortcut(context.desktopDir, name, context.selfPath, FolderOf(context.selfPath), result)) {
        Report(context, "error: shortcut: " + PlainText(result));
        return false;
    }
    Report(context, "shortcut: " + PlainText(result));
    return true;
}

ServerListStep LoadServerList(const StartContext& context)
{
    ServerListStep step;
    std::string data;
    if (!FetchList(context, context.settings.gameListUrl, kServerListName, "server list", data, step.error, &step.notSigned)) {
        Report(context, "servers offered: 0");
        return step;
    }
    ServerListReading reading = ReadServerList(data, ListKey());
    std::string().swap(data);
    ReportDropped(context, "server", reading.dropped);
    if (!reading.ok) {
        step.error = "error: server list: " + ShownGbk(reading.error);
        Report(context, step.error);
        Report(context, "servers offered: 0");
        return step;
    }
    for (const ServerEntry& s : reading.servers)
        Report(context, "server kept: " + ShownGbk(s.name) + " " + ShownGbk(s.ip) + ":" + ShownGbk(s.port) + " notice: " + ShownGbk(s.notice));
    Report(context, "servers offered: " + std::to_string(reading.servers.size()));
    step.ok = true;
    step.servers = std::move(reading.servers);
    return step;
}

std::vector<ServerChoice> ServerChoices(const std::vector<ServerEntry>& servers)
{
    std::vector<ServerChoice> choices;
    choices.reserve(servers.size());
    for (const ServerEntry& s : servers) {
        ServerChoice c;
        c.group = ShownGbk(s.group);
        c.name = ShownGbk(s.name);
        c.host = ShownGbk(s.ip);
        c.port = ShownGbk(s.port);
        c.notice = ShownGbk(s.notice);
        c.home = ShownGbk(s.home);
        c.playable = IsServerHost(s.ip) && ParsePort(s.port).has_value();
        c.noticeOpens = IsWebAddress(s.notice);
        c.homeOpens = IsWebAddress(s.home);
        choices.push_back(std::move(c));
    }
    return choices;
}

PatchListStep LoadPatchList(const StartContext& context)
{
    PatchListStep step;
    std::string data;
    if (!FetchList(context, context.settings.patchListUrl, kPatchListName, "update list", data, step.error, &step.notSigned))
        return step;
    PatchListReading reading = ReadPatchList(data, ListKey(), LoadAppliedDigests(context.clientDir));
    std::string().swap(data);
    ReportDropped(context, "entry", reading.dropped);
    if (!reading.ok) {
        step.error = "error: update list: " + ShownGbk(reading.error);
        Report(context, step.error);
        return step;
    }
    for (const PatchEntry& e : reading.entries)
        Report(context, "entry to apply: type " + std::to_string(e.type) + " " + ShownGbk(e.dir + e.name) + " " + ShownGbk(e.md5));
    step.ok = true;
    step.entries = std::move(reading.entries);
    return step;
}

UpdateContext MakeUpdateContext(const StartContext& context)
{
    UpdateContext update;
    update.clientDir = context.clientDir;
    update.selfPath = context.selfPath;
    update.fetcher = context.fetcher;
    update.ui = context.ui;
    update.timeoutSeconds = context.timeoutSeconds;
    update.cancel = context.cancel;
    return update;
}

int RunHeadless(const StartContext& context, bool consent)
{
    if (!context.restoredLine.empty()) Report(context, context.restoredLine);
    Report(context, "launcher: " + ShownGbk(context.settings.lnkName));
    bool ok = MakeShortcut(context);
    ok = LoadServerList(context).ok && ok;
    const PatchListStep patches = LoadPatchList(context);
    if (!patches.ok) return ExitFailed;
    if (patches.entries.empty()) {
        Report(context, "nothing to apply");
        return ok ? ExitOk : ExitFailed;
    }
    if (!consent) {
        Report(context, "updates not applied: no consent (--yes applies them)");
        return ok ? ExitOk : ExitFailed;
    }
    const UpdateRun run = ApplyUpdates(patches.entries, MakeUpdateContext(context));
    Report(context, "updates applied: " + std::to_string(run.applied));
    if (run.outcome == UpdateOutcome::Failed) return ExitFailed;
    if (run.outcome == UpdateOutcome::LauncherReplaced) Report(context, "closing: the new launcher takes over at the next start");
    return ok ? ExitOk : ExitFailed;
}

WindowStart RunWindowStart(const StartContext& original)
{
    ErrorKeeper keeper(original.ui);
    StartContext context = original;
    context.ui = &keeper;
    const auto cancelled = [&context] { return context.cancel && context.cancel->load(); };
    WindowStart result;

    if (!context.restoredLine.empty()) Report(context, context.restoredLine);
    MakeShortcut(context);
    const ServerListStep servers = LoadServerList(context);
    keeper.showServers(ServerChoices(servers.servers));
    result.serversOk = servers.ok;
    if (cancelled()) return result;
    if (servers.notSigned)
        keeper.tell("服务器列表未经本登陆器的运营者签名，已拒绝使用。\n" + keeper.lastError, true);
    else if (!servers.ok)
        keeper.tell("无法获取服务器列表。\n" + keeper.lastError, true);

    const PatchListStep patches = LoadPatchList(context);
    if (cancelled()) return result;
    if (patches.notSigned)
        keeper.tell("更新列表未经本登陆器的运营者签名，未进行任何更新。\n" + keeper.lastError, true);
    else if (!patches.ok)
        keeper.reportLine("无法获取更新列表");
    if (!patches.ok || patches.entries.empty()) return result;
    if (!keeper.askConsent("发现 " + std::to_string(patches.entries.size()) + " 个更新文件，是否现在更新？")) {
        keeper.reportLine("未更新");
        return result;
    }
    keeper.lastError.clear();
    const UpdateRun run = ApplyUpdates(patches.entries, MakeUpdateContext(context));
    result.outcome = run.outcome;
    if (cancelled()) return result;
    if (run.outcome == UpdateOutcome::Failed) {
        keeper.tell("更新失败。\n" + keeper.lastError, true);
    } else if (run.outcome == UpdateOutcome::LauncherReplaced) {
        keeper.tell("登陆器已更新，请重新启动登陆器。", false);
        result.closeWindow = true;
    } else {
        keeper.reportLine("更新完成: " + std::to_string(run.applied) + " 个文件");
    }
    return result;
}

GameStart PrepareGameStart(const StartContext& context, const ServerChoice& server)
{
    GameStart start;
    if (!server.playable) {
        start.message = "服务器地址或端口无效:\n" + server.host + ":" + server.port;
        return start;
    }
    const auto name = GbkToUtf8Exact(context.settings.clientFileName);
    const std::string shownName = name ? PlainText(*name) : ShownGbk(context.settings.clientFileName);
    start.program = JoinPath(context.clientDir, name ? *name : std::string());
    std::error_code ec;
    if (!name || name->empty() || !IsPlainFileName(*name) || !std::filesystem::is_regular_file(FsPath(start.program), ec)) {
        start.message = "找不到游戏程序:\n" + JoinPath(PlainText(context.clientDir), shownName);
        return start;
    }
    start.arguments = {server.host, server.port};
    start.workDir = context.clientDir;
    start.ok = true;
    return start;
}
