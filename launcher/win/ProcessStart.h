// Starting a program with arguments on Windows: one command line, quoted so that the program's
// own parsing (CommandLineToArgvW, the C runtime) gives back exactly these arguments.
#pragma once

#include <string>
#include <vector>

// One argument quoted for a command line: backslashes before a quote doubled, quotes escaped.
std::wstring QuoteArgument(const std::wstring& argument);

// Starts program (a full path, never searched for) in workDir with the arguments; does not wait.
bool StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments, const std::wstring& workDir,
    std::string& error);
