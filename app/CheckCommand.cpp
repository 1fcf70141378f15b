/*
 * Runs the "check" command from the command line: it parses the options, loads the list addresses
 * and signing settings from the data folder's Config.ini, and runs RunCheck with the platform
 * fetcher. It then prints one line per finding, a summary and a one-word verdict.
 * LoadCheckSettings is the only step that reads files. RunCheckCommand validates every argument
 * before calling it, so a bad option never touches the folder. CheckCommand wraps the run so its
 * whole output reaches the command streams in one piece afterwards.
 */
#include "CheckCommand.h"

#include "CommandLine.h"

#include "DataFolder.h"
#include "Gbk.h"
#include "OperatorKey.h"
#include "release/PlatformFetcher.h"

#include "util/FileIo.h"
#include "util/ListSignature.h"
#include "util/Profile.h"

#include <QFileInfo>

#include <cstdio>
#include <sstream>

// Printed to out for --help, and to err after an unknown argument. Its ranges are written
// separately from the checks in RunCheckCommand, so any change to kMaxCheckConnections or the
// timeout limits has to be made here as well.
const char kCheckUsage[] =
    "usage: launcher-configurator check [--data-folder DIR] [--connections N] [--timeout SECONDS]\n"
    "\n"
    "Fetches the server list and the update list from the addresses saved in Config.ini, reads them\n"
    "as the launcher does (with its signature check when signing is on), then fetches every update\n"
    "entry and compares it with its digest. Prints one line per finding.\n"
    "\n"
    "  --data-folder DIR   the tool's data folder (default: the one the window uses)\n"
    "  --connections N     entries fetched at once, 1 to 16 (default 4)\n"
    "  --timeout SECONDS   give up a fetch that receives nothing for this long, 1 to 3600 (default 30)\n"
    "\n"
    "Exit status: 0 all is well, 1 faults were found, 2 bad arguments.\n";

namespace {

// Reads the signature file at sigPath and returns its sequence number. Both an unreadable file and
// one that does not parse give nullopt, so a missing .sig just leaves the matching last-sequence
// setting empty.
std::optional<std::uint64_t> SignatureSequence(const QString& sigPath)
{
    const auto text = ReadWholeFile(NativePath(sigPath));
    if (!text) return std::nullopt;
    const auto signature = ParseSignatureFile(*text);
    return signature ? std::optional<std::uint64_t>(signature->sequence) : std::nullopt;
}

} // namespace

std::optional<CheckSettings> LoadCheckSettings(const QString& dataFolder, std::string& problem)
{
    // Adds "/" only when it is missing, so "D:/data" and "D:/data/" build the same paths.
    const QString folder = dataFolder.endsWith(QLatin1Char('/')) ? dataFolder : dataFolder + QLatin1Char('/');
    const std::string configPath = NativePath(folder + QString::fromLatin1(kSettingsName));
    const auto bytes = ReadWholeFile(configPath);
    if (!bytes) {
        problem = "cannot read " + configPath;
        return std::nullopt;
    }
    // The encoding is judged once from the raw bytes. The reader returns stored bytes, and the
    // lambda converts them only when the file looked like UTF-8.
    const bool fromUtf8 = LooksLikeUtf8(*bytes);
    const ProfileReader ini(configPath);
    // The launcher record carries GBK: a file another editor saved as UTF-8 is read as the window
    // reads it.
    const auto gbk = [&](const char* key) {
        const std::string value = ini.readString("LoginInfo", key);
        if (!fromUtf8) return value;
        // A UTF-8 value is decoded and re-encoded as GBK. If it has no GBK form, the raw UTF-8
        // bytes are kept rather than dropping the address.
        return ToGbk(FromUtf8(value)).value_or(value);
    };
    CheckSettings settings;
    settings.serverListUrl = gbk("GameListURL");
    settings.patchListUrl = gbk("PatchListURL");
    // Any nonzero SignLists turns signing on; a missing key reads as 0 and leaves it off.
    settings.signing = ini.readInt("LoginInfo", "SignLists", 0) != 0;
    if (settings.signing) {
        KeyProblem keyProblem;
        std::string error;
        // An unreadable public key gives an empty point. Its problem and error text are dropped
        // here, and the settings still come back with signing on.
        settings.publicPoint = ReadPublicPoint(NativePath(folder + QString::fromLatin1(kPublicKeyName)), keyProblem, error).value_or(std::string());
        // A missing or unparsable .sig leaves the sequence at nullopt; otherwise the check gets
        // the sequence last written to compare against.
        settings.lastServerListSequence = SignatureSequence(folder + QStringLiteral("List.txt.sig"));
        settings.lastPatchListSequence = SignatureSequence(folder + QStringLiteral("PatchList.txt.sig"));
    }
    return settings;
}

int RunCheckCommand(const QStringList& args, std::ostream& out, std::ostream& err)
{
    QString dataFolder;
    CheckOptions options;
    // Arguments are handled left to right, and the loop returns at the first one it cannot take.
    // So "--help" placed before a bad argument prints the usage and gives 0, while placed after
    // one it gives 2.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            out << kCheckUsage;
            return 0;
        }
        const bool takesValue = arg == QLatin1String("--data-folder") || arg == QLatin1String("--connections")
            || arg == QLatin1String("--timeout");
        if (!takesValue) {
            err << "check: unknown argument \"" << arg.toStdString() << "\"\n" << kCheckUsage;
            return 2;
        }
        if (i + 1 >= args.size()) {
            err << "check: " << arg.toStdString() << " needs a value\n";
            return 2;
        }
        // ++i consumes the value, so the loop resumes at the next option name. A repeated option
        // simply overwrites the earlier value.
        const QString value = args[++i];
        bool ok = true;
        if (arg == QLatin1String("--data-folder")) {
            dataFolder = value;
            // The folder is stored even when it is not a directory, but ok becomes false and the
            // command ends with status 2.
            ok = QFileInfo(value).isDir();
        } else if (arg == QLatin1String("--connections")) {
            options.connections = value.toInt(&ok);
            ok = ok && options.connections >= 1 && options.connections <= kMaxCheckConnections;
        } else {
            // Fractions are accepted: "2.5" passes, while "0.5" and "3601" fall outside 1 to 3600.
            options.timeoutSeconds = value.toDouble(&ok);
            ok = ok && options.timeoutSeconds >= 1 && options.timeoutSeconds <= 3600;
        }
        if (!ok) {
            err << "check: " << arg.toStdString() << " \"" << value.toStdString() << "\" is not valid\n";
            return 2;
        }
    }
    // Without --data-folder, the program's own folder is used.
    if (dataFolder.isEmpty()) dataFolder = AppDir();

    std::string problem;
    const auto settings = LoadCheckSettings(dataFolder, problem);
    // An unreadable Config.ini is printed on out with status 1, not 2, because the arguments
    // themselves were accepted.
    if (!settings) {
        out << "error: " << problem << "\n";
        return 1;
    }
    options.makeFetcher = MakePlatformFetcher;
    const CheckReport report = RunCheck(*settings, options);
    for (const std::string& line : FindingLines(report)) out << line << "\n";
    std::size_t served = 0;
    // Adding a bool to a size_t counts 1 for each Served entry.
    for (const EntryFinding& f : report.entries) served += f.verdict == EntryVerdict::Served;
    char summary[200];
    // Bytes are shown in MiB: for example, 3145728 bytes prints as 3.0 MiB.
    std::snprintf(summary, sizeof summary, "checked %zu entries, %zu served right, %.1f MiB in %.1f s",
        report.entries.size(), served, static_cast<double>(report.bytes) / (1024.0 * 1024.0), report.seconds);
    out << summary << "\n";
    // Faults take precedence over cancellation in the printed word. A cancelled run that found
    // faults prints "faults found", and either condition gives status 1.
    const bool faults = HasFaults(report);
    out << (faults ? "faults found" : report.cancelled ? "cancelled" : "all well") << "\n";
    out.flush();
    return faults || report.cancelled ? 1 : 0;
}

int CheckCommand(const QStringList& args, CommandStreams& io)
{
    std::ostringstream out, err;
    // args.mid(2) drops the program name and "check". Output collects in string streams and is
    // written to the command streams only after the run, out first and then err; only out is
    // flushed.
    const int status = RunCheckCommand(args.mid(2), out, err);
    std::fputs(out.str().c_str(), io.out);
    std::fputs(err.str().c_str(), io.err);
    std::fflush(io.out);
    return status;
}
