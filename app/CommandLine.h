// The tool's commands for scripts: `launcher-configurator <command> [options]`. Each command is a
// row of one table, so a new one is a line there and a function of its own.
#pragma once

#include <QStringList>
#include <cstdio>
#include <optional>

// What a command prints goes to these (UTF-8); tests hand in files.
struct CommandStreams {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// Exit status of a command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;     // a step refused or a check found faults
inline constexpr int kExitBadArguments = 2;

using CommandFunction = int (*)(const QStringList& args, CommandStreams& io);

struct CommandRow {
    const char* name;
    const char* usage;      // the --help text, English
    CommandFunction run;
};

// The commands, in the order --help lists them.
const CommandRow* FindCommand(const QString& name);

// Runs args[1] as a command when it names one (args as the program got them, args[0] the
// program); nullopt when it names none and the window should open.
std::optional<int> RunCommandLine(const QStringList& args, CommandStreams& io);

// On Windows the tool is a GUI program without standard handles: started from a console, its
// commands write to that console (UTF-8 output code page), as the launcher's headless mode does.
// Redirected output stays where it was sent. Nothing elsewhere.
void AttachParentConsole();

// The commands themselves (release/ holds what they do).
int MakePatchCommand(const QStringList& args, CommandStreams& io);
int PublishCommand(const QStringList& args, CommandStreams& io);
int CheckCommand(const QStringList& args, CommandStreams& io);
