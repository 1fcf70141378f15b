/*
 * Turns the launcher's argument list into LauncherOptions and builds its usage text. -h and -? are
 * matched directly. Any other argument must be one or two dashes, a name from kOptions and an
 * optional "=value"; a value option without "=" takes the next argument. The first problem ends
 * the parse. The --repair rule is checked only after every argument is read, so the order of flags
 * does not matter.
 */
#include "Options.h"

#include "Limits.h"

#include <charconv>
#include <cmath>

namespace {

enum class Takes { Nothing, Value };

struct OptionName {
    const char* name;
    Takes takes;
};

// Every accepted name, without dashes; takes decides whether a value is required ("--timeout 5" or
// "--timeout=5") or refused ("--yes=1" fails).
constexpr OptionName kOptions[] = {
    {"help", Takes::Nothing}, {"print-record", Takes::Nothing}, {"headless", Takes::Nothing},
    {"yes", Takes::Nothing}, {"client-dir", Takes::Value}, {"desktop-dir", Takes::Value},
    {"timeout", Takes::Value}, {"repair", Takes::Nothing},
};

// Succeeds only when from_chars consumes the whole text and the number is finite and within the
// limits. "30s" and " 30" fail, "inf" parses but is not finite, and the general format reads "1e1"
// as 10.
bool ParseSeconds(const std::string& text, double& seconds)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, seconds);
    return ec == std::errc() && ptr == end && std::isfinite(seconds) && seconds >= kMinTimeoutSeconds
        && seconds <= kMaxTimeoutSeconds;
}

} // namespace

OptionsParse ParseLauncherOptions(const std::vector<std::string>& arguments)
{
    OptionsParse parse;
    LauncherOptions& o = parse.options;
    // Marks parse failed with error and returns a copy of it, so each error path is a single
    // return.
    const auto fail = [&parse](std::string error) {
        parse.ok = false;
        parse.error = std::move(error);
        return parse;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Checked before the dash handling because "?" is not in kOptions.
        if (argument == "-h" || argument == "-?") {
            o.help = true;
            continue;
        }
        // A lone "-" or a word without a leading dash is refused here.
        if (argument.size() < 2 || argument[0] != '-') return fail("unexpected argument: " + argument);
        // One or two dashes are dropped, so "-yes" and "--yes" match. "---yes" leaves "-yes" and
        // "--" alone leaves an empty name, and both are unknown.
        std::string word = argument.substr(argument[1] == '-' ? 2 : 1);
        std::string value;
        bool hasValue = false;
        // Split at the first '=' only: "--client-dir=a=b" gives "a=b", and "--yes=" counts as
        // having an empty value and is refused.
        if (const auto eq = word.find('='); eq != std::string::npos) {
            value = word.substr(eq + 1);
            word.resize(eq);
            hasValue = true;
        }
        const OptionName* option = nullptr;
        for (const OptionName& candidate : kOptions)
            if (word == candidate.name) option = &candidate;
        if (!option) return fail("Unknown option '" + word + "'.");
        if (option->takes == Takes::Nothing) {
            if (hasValue) return fail("Unexpected value after '" + argument + "'.");
        } else if (!hasValue) {
            // The next argument is taken whatever it looks like: "--client-dir --yes" sets
            // clientDir to "--yes" and the flag is never seen.
            if (i + 1 >= arguments.size()) return fail("Missing value after '" + argument + "'.");
            value = arguments[++i];
        }
        // A repeated option is no error: flags stay set, and the last value given for a folder or
        // the timeout wins.
        if (word == "help") o.help = true;
        else if (word == "print-record") o.printRecord = true;
        else if (word == "headless") o.headless = true;
        else if (word == "yes") o.yes = true;
        else if (word == "repair") o.repair = true;
        else if (word == "client-dir") o.clientDir = value;
        else if (word == "desktop-dir") o.desktopDir = value;
        else if (word == "timeout" && !ParseSeconds(value, o.timeoutSeconds))
            return fail("--timeout needs a number of seconds from 1 to 3600, not \"" + value + "\"");
    }
    // --help is exempt, so "--repair --help" still parses and reaches the usage.
    if (o.repair && !o.headless && !o.help) return fail("--repair works with --headless; the window has its own button for it");
    parse.ok = true;
    return parse;
}

std::string UsageText(std::string_view programName)
{
    std::string text = "Usage: ";
    text.append(programName);
    text += " [options]\n"
        "Reads its settings from the record at the end of its own file, makes a desktop shortcut to\n"
        "itself, fetches the server list and the update list, and applies the updates it has not\n"
        "applied before.\n"
        "\n"
        "Output is UTF-8; the record's GBK texts are converted. --headless prints one line per step:\n"
        "  server kept: <name> <ip>:<port> notice: <address>   server dropped: line N: <reason>\n"
        "  entry to apply: ...   entry dropped: line N: <reason>   applied: <dir><name>\n"
        "  unpacked: <path>   deleted: <dir><name>   launcher replaced: ...   error: <what went wrong>\n"
        "  quick check: N files differ ...   damaged: <path>: <how>   repaired: <path>\n"
        "  client checked: <N> files, <M> repaired\n"
        "An unreachable server list is reported as \"error: server list unreachable: ...\" followed by\n"
        "\"servers offered: 0\"; the update list is still fetched, and the exit code is 1.\n"
        "Texts from the lists are printed plain: control characters appear as \\xNN escapes.\n"
        "\n"
        "Exit codes: 0 done; 1 a list could not be fetched or read, the shortcut could not be made, or\n"
        "an update failed (the updates after it are not tried); 2 no settings record; 3 bad options.\n"
        "\n"
        "Options:\n"
        "  -h, --help              Show this help and exit.\n"
        "  --print-record          Print the five texts of the settings record as Name=value lines\n"
        "                          (UTF-8) and exit.\n"
        "  --headless              Run the whole start without windows and print a plain report.\n"
        "  --yes                   With --headless: apply the updates (without it nothing is applied).\n"
        "  --repair                With --headless --yes: after the updates, check every file the updates\n"
        "                          put in the client and fetch again what is missing or differs; exit 0\n"
        "                          only when the client is whole at the end.\n"
        "  --client-dir <dir>      Game client folder (default: the launcher's own folder).\n"
        "  --desktop-dir <dir>     Folder for the shortcut (default: the user's desktop folder).\n"
        "  --timeout <seconds>     Give up a download when less than 1 KiB arrives within this many\n"
        "                          seconds, 1 to 3600 (default 30).\n";
    return text;
}
