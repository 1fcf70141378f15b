#include "ProcessStart.h"

#include "WinText.h"

#include <windows.h>

std::wstring QuoteArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') quoted.append(backslashes * 2 + 1, L'\\');
        else quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote are doubled so that they stay backslashes.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

bool StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments, const std::wstring& workDir,
    std::string& error)
{
    // The program's own name comes first; it is always quoted, as a path never holds a quote.
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::wstring& a : arguments) commandLine += L" " + QuoteArgument(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
            workDir.empty() ? nullptr : workDir.c_str(), &startup, &process)) {
        error = SystemErrorText(GetLastError());
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
