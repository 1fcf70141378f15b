// The command line every launcher takes.
#include "Options.h"

#include <gtest/gtest.h>

TEST(LauncherOptions, TimeoutIsAFiniteNumberOfSecondsFromOneTo3600)
{
    struct Row {
        const char* value;
        bool ok;
        double seconds;
    };
    // Accepted values are plain decimals from 1 to 3600 inclusive, fractions allowed. Refused:
    // anything below 1 (0.999), above 3600 (3600.5, 1e10), non-finite, negative, or with a unit, a
    // leading space or a hex prefix.
    const Row rows[] = {
        {"30", true, 30}, {"1", true, 1}, {"3600", true, 3600}, {"2.5", true, 2.5},
        {"0.0001", false, 0}, {"0", false, 0}, {"0.999", false, 0}, {"3600.5", false, 0}, {"1e10", false, 0},
        {"nan", false, 0}, {"inf", false, 0}, {"-inf", false, 0}, {"-5", false, 0}, {"", false, 0}, {"soon", false, 0},
        {"30s", false, 0}, {" 30", false, 0}, {"0x10", false, 0},
    };
    for (const Row& r : rows) {
        // Each value is tried as a separate argument and joined with "=", and both forms must give
        // the same answer.
        for (const bool joined : {false, true}) {
            const std::vector<std::string> args = joined ? std::vector<std::string>{std::string("--timeout=") + r.value}
                                                         : std::vector<std::string>{"--timeout", r.value};
            const OptionsParse parse = ParseLauncherOptions(args);
            EXPECT_EQ(parse.ok, r.ok) << r.value << (joined ? " (joined)" : "") << ": " << parse.error;
            if (r.ok && parse.ok) EXPECT_EQ(parse.options.timeoutSeconds, r.seconds);
            // Every refusal names --timeout in its error, so the user knows which option was
            // wrong.
            if (!r.ok) EXPECT_NE(parse.error.find("--timeout"), std::string::npos);
        }
    }
}

TEST(LauncherOptions, ParsesEveryOptionAndRefusesTheRest)
{
    struct Row {
        std::vector<std::string> args;
        bool ok;
        std::string errorWords;
    };
    const Row rows[] = {
        {{}, true, ""},
        {{"--headless", "--yes", "--client-dir", "/c", "--desktop-dir=/d", "--timeout", "20"}, true, ""},
        {{"-headless", "-print-record"}, true, ""},
        {{"--help"}, true, ""}, {{"-h"}, true, ""}, {{"-?"}, true, ""},
        {{"--bogus"}, false, "Unknown option"},
        {{"stray"}, false, "unexpected argument"},
        {{"--client-dir"}, false, "Missing value"},
        {{"--yes=1"}, false, "Unexpected value"},
    };
    for (const Row& r : rows) {
        const OptionsParse parse = ParseLauncherOptions(r.args);
        EXPECT_EQ(parse.ok, r.ok) << parse.error;
        if (!r.ok) EXPECT_NE(parse.error.find(r.errorWords), std::string::npos) << parse.error;
    }
    // rows[1] is parsed again to check each field it set, and that the options it did not name
    // stay false.
    const LauncherOptions o = ParseLauncherOptions(rows[1].args).options;
    EXPECT_TRUE(o.headless && o.yes && !o.printRecord && !o.help);
    EXPECT_EQ(o.clientDir, "/c");
    EXPECT_EQ(o.desktopDir, "/d");
    EXPECT_EQ(o.timeoutSeconds, 20);
    EXPECT_TRUE(ParseLauncherOptions({"-?"}).options.help);
    // rfind at position 0 checks that the usage text begins with the program name it was given.
    EXPECT_EQ(UsageText("game").rfind("Usage: game [options]", 0), 0u);
}
