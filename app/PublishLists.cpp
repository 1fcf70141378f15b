/*
 * Writes PatchList.txt and List.txt from the data folder's saved state without the window, for a
 * command-line publish step. WriteListsFromSavedState checks the update record and the saved
 * servers and collects each problem as an English refusal line. It also refuses a patch list that
 * would drop entries the last written one named. It then writes both lists, unsigned or signed
 * with the operator's key. Signing needs a passphrase from a PassphraseSource such as
 * CommandLinePassphrase, which reads an environment variable or asks on a terminal with echo off;
 * no key is ever created here.
 */
#include "PublishLists.h"

#include "DataFolder.h"
#include "Gbk.h"
#include "ListWriting.h"
#include "OperatorKey.h"

#include "util/FileIo.h"
#include "util/HUtil32.h"
#include "util/ListFiles.h"
#include "util/Profile.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cstdio>
#include <iostream>
#include <set>

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Turns a checker verdict into the words used in refusal lines. None gives empty text, which
// callers never append because they skip that verdict.
const char* PatchLineProblemWords(PatchLineProblem p)
{
    switch (p) {
    case PatchLineProblem::None: return "";
    case PatchLineProblem::FieldCount: return "not exactly five tab-separated fields";
    case PatchLineProblem::Type: return "the type is not 0, 1 or 2";
    case PatchLineProblem::Directory: return "the folder is not a relative folder inside the client folder";
    case PatchLineProblem::Name: return "the file name is not a plain file name";
    case PatchLineProblem::Digest: return "the digest is not 32 lower-case hex digits";
    case PatchLineProblem::Address: return "the address is not an http or https address";
    case PatchLineProblem::TooLong: return "20,479 bytes or longer";
    }
    return "";
}

const char* FieldProblemWords(FieldProblem p)
{
    switch (p) {
    case FieldProblem::Empty: return "empty";
    case FieldProblem::Separator: return "holds \"|\"";
    case FieldProblem::ControlByte: return "holds a control character";
    case FieldProblem::NotAPort: return "not a port from 1 to 65535";
    case FieldProblem::NotAHost: return "not an address or host name";
    case FieldProblem::Comment: return "starts with \";\"";
    case FieldProblem::NotAWebAddress: return "neither empty nor an http or https address";
    case FieldProblem::AddressBlank: return "an address holding a space";
    case FieldProblem::AddressNoHost: return "an address without a host name";
    case FieldProblem::LineTooLong: return "the row is 20,479 bytes or longer";
    }
    return "";
}

// Indexed by the refused field cast to int, so the order here has to follow the field enumeration,
// with kServerFieldCount entries.
const char* const kFieldNames[kServerFieldCount] = {"group", "name", "address", "port", "notice address", "home page"};

// The plain update list: the record's lines, each one a launcher reads as meant.
std::optional<std::string> CheckedRecord(const QString& folder, std::vector<std::string>& refusals)
{
    // The record's path, used both to read it and to name it in refusal lines.
    const QString shown = folder + QString::fromUtf8(kPatchRecordName);
    std::string error;
    const auto record = ReadWholeFile(NativePath(shown), &error);
    if (!record) {
        refusals.push_back(Utf8Bytes(shown) + ": no update record to write PatchList.txt from (" + error
            + "); run make-patch, or save the list on the window's third tab");
        return std::nullopt;
    }
    // FromGbk is called only for its validity flag. Text that looks like UTF-8 is refused even
    // when it would also decode as GBK.
    bool valid = false;
    FromGbk(*record, &valid);
    if (LooksLikeUtf8(*record) || !valid) {
        refusals.push_back(Utf8Bytes(shown) + ": not GBK text; save it from the tool's window first");
        return std::nullopt;
    }
    // Lines are numbered from 1. Every bad line is reported, not only the first.
    std::size_t number = 0;
    for (const std::string_view line : SplitLines(*record)) {
        ++number;
        if (const PatchLineProblem p = CheckPatchListLine(line); p != PatchLineProblem::None)
            refusals.push_back(Utf8Bytes(shown) + ": line " + std::to_string(number) + ": " + PatchLineProblemWords(p));
    }
    // Also returns nothing when the caller passed in refusals that were already filled.
    // WriteListsFromSavedState calls this first, with an empty vector.
    if (!refusals.empty()) return std::nullopt;
    return record;
}

// The entries the list last written names that the new one would not: their files would never be
// updated again on the players' side. The window asks; a script cannot be asked.
void RefuseShrinking(const QString& folder, const std::string& file, std::vector<std::string>& refusals)
{
    // With no previously written PatchList.txt there is nothing to shrink from, so nothing is
    // refused.
    const auto written = ReadWholeFile(NativePath(folder + QStringLiteral("PatchList.txt")));
    if (!written) return;
    // Entries are compared by folder and name only, so a new digest or address for the same file
    // is not a shrink. For example, if the old list names files a and b in one folder and the new
    // one only a, there is one refusal, for b.
    std::set<std::pair<std::string, std::string>> kept;
    for (const PatchEntry& e : ReadPatchList(file, ListKey()).entries) kept.emplace(e.dir, e.name);
    for (const PatchEntry& e : ReadPatchList(*written, ListKey()).entries)
        if (!kept.count({e.dir, e.name}))
            refusals.push_back("PatchList.txt: names " + Utf8Bytes(FromGbk(e.dir + e.name))
                + ", the update record does not: launchers would no longer update it; write the list in the window to confirm");
}

std::vector<ServerEntry> CheckedServers(const QString& folder, std::vector<std::string>& refusals)
{
    const std::string settings = Utf8Bytes(folder + QString::fromLatin1(kSettingsName));
    std::vector<ServerEntry> servers = SavedServerEntries(ProfileReader(NativePath(folder + QString::fromLatin1(kSettingsName))));
    // No saved server gives one refusal, and the empty vector is returned.
    if (servers.empty()) {
        refusals.push_back(settings + ": no server saved to write List.txt from; add the servers on the window's second tab and save them");
        return servers;
    }
    for (std::size_t r = 0; r < servers.size(); ++r) {
        const std::string row = settings + ": server row " + std::to_string(r + 1) + ": ";
        // IsConnectableHost is consulted only when the row's fields pass, so each row adds at most
        // one refusal.
        if (const auto bad = CheckServerEntry(servers[r], r + 1 == servers.size()))
            refusals.push_back(row + kFieldNames[static_cast<int>(bad->field)] + " " + FieldProblemWords(bad->problem));
        else if (!IsConnectableHost(servers[r].ip))
            refusals.push_back(row + "the address \"" + servers[r].ip
                + "\" is neither an IPv4 address nor a host name a game can reach; write List.txt in the window to confirm");
    }
    // Rows are returned even when refused; the caller decides by the refusals alone.
    return servers;
}

// A key here or in the other data folder, or a launcher generated with one: launchers that carry
// it refuse unsigned lists.
bool KeyInUse(const QString& folder)
{
    // Unlike the window's evidence check, this also counts a private key in this folder. It skips
    // the other folder when it is this same folder.
    QStringList folders{folder};
    if (const QString other = OtherDataFolder(); !other.isEmpty() && other != folder) folders << other;
    for (const QString& f : folders) {
        for (const char* name : {kPrivateKeyName, kPublicKeyName, kSequenceName})
            if (QFileInfo::exists(f + QString::fromLatin1(name))) return true;
        if (!RecordedKeyId(f).empty()) return true;
    }
    return false;
}

// Loads the private key and runs the same pair check as the window, turning each KeyPairFault into
// one refusal line. The passphrase is asked for only after the private file is found.
std::optional<OperatorKey> UnlockKey(const QString& folder, const PassphraseSource& passphrase,
    std::vector<std::string>& refusals)
{
    const QString privatePath = folder + QString::fromLatin1(kPrivateKeyName);
    const std::string shown = Utf8Bytes(privatePath);
    if (!QFileInfo::exists(privatePath)) {
        refusals.push_back(shown + ": signing is on but the signing key is missing; restore it from its backup (the window "
                                   "makes a first key; it is never made here, so that launchers already handed out keep working)");
        return std::nullopt;
    }
    // A source that yields nothing refuses. CommandLinePassphrase does so when the variable is
    // unset and there is no terminal.
    const auto typed = passphrase();
    if (!typed) {
        refusals.push_back("signing is on: set LAUNCHER_SIGN_PASSPHRASE to the signing key's passphrase, or run publish on a terminal to type it");
        return std::nullopt;
    }
    KeyProblem problem;
    std::string error;
    auto key = OperatorKey::Load(NativePath(privatePath), *typed, problem, error);
    if (!key) {
        // A wrong passphrase gets a short line; any other Load problem shows its reason.
        refusals.push_back(shown + (problem == KeyProblem::WrongPassphrase ? ": wrong passphrase" : ": cannot be read (" + error + ")"));
        return std::nullopt;
    }
    const std::string publicShown = Utf8Bytes(folder + QString::fromLatin1(kPublicKeyName));
    switch (CheckKeyPair(*key, folder, error)) {
    case KeyPairFault::None: return key;
    case KeyPairFault::PublicUnreadable: refusals.push_back(publicShown + ": cannot be read (" + error + ")"); break;
    case KeyPairFault::NotAPair: refusals.push_back(shown + " and " + publicShown + " are not one key pair; restore both from their backup"); break;
    case KeyPairFault::NotTheLaunchersKey:
        refusals.push_back(shown + ": not the key the launchers generated here carry (SignKeyId in Config.ini); they would refuse its lists");
        break;
    case KeyPairFault::PublicNotWritten: refusals.push_back(publicShown + ": cannot be written (" + error + ")"); break;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> CommandLinePassphrase()
{
    // A set variable wins even when it is empty, and then no prompt is made.
    if (qEnvironmentVariableIsSet("LAUNCHER_SIGN_PASSPHRASE"))
        return Utf8Bytes(qEnvironmentVariable("LAUNCHER_SIGN_PASSPHRASE"));
#ifdef _WIN32
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when standard input is a pipe or a file, so no prompt is tried then.
    if (!in || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) return std::nullopt;
    std::fputs("passphrase of the signing key: ", stderr);
    std::fflush(stderr);
    // Echo off, line input on. The original mode is put back right after the read, whether or not
    // the read succeeded.
    SetConsoleMode(in, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
    wchar_t buffer[1024];
    DWORD read = 0;
    // Reads at most 1023 wide characters. Console line input ends with CR LF, which the loop below
    // chops off.
    const bool ok = ReadConsoleW(in, buffer, 1023, &read, nullptr);
    SetConsoleMode(in, mode);
    std::fputs("\n", stderr);
    if (!ok) return std::nullopt;
    QString text = QString::fromWCharArray(buffer, static_cast<qsizetype>(read));
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
    return Utf8Bytes(text);
#else
    // Without a terminal there is no one to ask, so piped input is never read as a passphrase.
    if (!isatty(STDIN_FILENO)) return std::nullopt;
    termios old{};
    if (tcgetattr(STDIN_FILENO, &old) != 0) return std::nullopt;
    std::fputs("passphrase of the signing key: ", stderr);
    std::fflush(stderr);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH discards input typed ahead before echo goes off.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
    if (!ok) return std::nullopt;
    // Drops a CR left by CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
#endif
}

// The record and the servers are both checked before any refusal stops the run, so a single run
// reports the problems of both.
std::vector<std::string> WriteListsFromSavedState(const QString& folder, const PassphraseSource& passphrase)
{
    std::vector<std::string> refusals;
    const auto record = CheckedRecord(folder, refusals);
    const std::vector<ServerEntry> servers = CheckedServers(folder, refusals);
    if (!record || !refusals.empty()) return refusals;
    const std::pair<QString, std::string> lists[] = {
        {folder + QStringLiteral("PatchList.txt"), PatchListFileBytes(*record)},
        {folder + QStringLiteral("List.txt"), ServerListFileBytes(servers)},
    };
    // The shrink check compares the exact bytes about to be written for PatchList.txt with the
    // file on disk.
    RefuseShrinking(folder, lists[0].second, refusals);
    if (!refusals.empty()) return refusals;

    // SignLists is read from the LoginInfo section of the settings file; a missing value counts as
    // 0, meaning off.
    const bool signing = ProfileReader(NativePath(folder + QString::fromLatin1(kSettingsName))).readInt("LoginInfo", "SignLists", 0) != 0;
    if (!signing) {
        // Where the window asks, this step refuses outright, since a script cannot confirm.
        if (KeyInUse(folder)) {
            refusals.push_back("signing is off, but the tool has a signing key: launchers that carry it refuse unsigned lists; "
                               "turn signing on in the window (\"签名更新列表\")");
            return refusals;
        }
        for (const auto& [path, bytes] : lists) {
            std::string error;
            // The lists are written in order. If List.txt fails, the new PatchList.txt has already
            // been written.
            if (!WriteFileAtomic(NativePath(path), bytes, error)) {
                refusals.push_back(Utf8Bytes(path) + ": cannot be written (" + error + ")");
                return refusals;
            }
            // A signature left beside a changed list would only make launchers refuse it as altered.
            const QString sig = RealFile(path) + QStringLiteral(".sig");
            if (QFileInfo::exists(sig) && !QFile::remove(sig)) {
                refusals.push_back(Utf8Bytes(sig) + ": an old signature that cannot be removed; remove it by hand");
                return refusals;
            }
        }
        return refusals;
    }
    // The key is unlocked once, before either list is written, and used for both.
    const auto key = UnlockKey(folder, passphrase, refusals);
    if (!key) return refusals;
    for (const auto& [path, bytes] : lists) {
        // Stops at the first list that cannot be signed or written; an earlier list stays written.
        if (const auto fault = WriteSignedList(*key, folder, path, bytes)) {
            refusals.push_back(Utf8Bytes(fault->path) + (fault->signing ? ": not signed (the crypto library failed)" : ": cannot be written (" + fault->error + ")"));
            return refusals;
        }
    }
    return refusals;
}
