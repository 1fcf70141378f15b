// The launcher's command line, the same for every front end, and its exit codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitNoSettings = 2, ExitUsage = 3 };

struct LauncherOptions {
    bool help = false;
    bool printRecord = false;
    bool headless = false;
    bool yes = false;
    bool repair = false;                    // with --headless: check and repair the client
    std::optional<std::string> clientDir;   // UTF-8, as given
    std::optional<std::string> desktopDir;
    double timeoutSeconds = 30;             // finite, from 1 to 3,600
};

struct OptionsParse {
    bool ok = false;
    std::string error;       // what is wrong, when !ok (exit ExitUsage after printing it and the usage)
    LauncherOptions options;
};

// The arguments after the program name, UTF-8. "--name value" and "--name=value"; a single dash
// works as well ("-headless"). -h, -? and --help ask for the usage.
OptionsParse ParseLauncherOptions(const std::vector<std::string>& arguments);

// "Usage: <program> [options]" followed by the options, the report lines and the exit codes.
std::string UsageText(std::string_view programName);
