// The floor the Windows launcher's downloads are measured against: the least a program does to
// fetch files with WinHTTP. One session, one connection handle, synchronous calls, reads of what
// has arrived into a 1 MiB buffer, each body written to its file; no checks, no digest.
//
//   winhttp_minimal.exe <host> <port> <list file>
//
// The list file holds lines "<path on the server> <output file>". Exits 0 when every file arrived
// with status 200.
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const std::string& text)
{
    std::wstring out(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

bool Fetch(HINTERNET connection, const std::string& path, const std::string& output, std::vector<char>& buffer)
{
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", Wide(path).c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    if (!request) return false;
    bool ok = WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
        && WinHttpReceiveResponse(request, nullptr);
    DWORD status = 0, size = sizeof status;
    ok = ok && WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                   &status, &size, WINHTTP_NO_HEADER_INDEX)
        && status == 200;
    HANDLE file = ok ? CreateFileW(Wide(output).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                     : INVALID_HANDLE_VALUE;
    ok = ok && file != INVALID_HANDLE_VALUE;
    while (ok) {
        DWORD available = 0, got = 0, written = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) ok = false;
        else if (available == 0) break;
        else if (!WinHttpReadData(request, buffer.data(), available < buffer.size() ? available : static_cast<DWORD>(buffer.size()), &got))
            ok = false;
        else if (got == 0) break;
        else ok = WriteFile(file, buffer.data(), got, &written, nullptr) && written == got;
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    WinHttpCloseHandle(request);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: winhttp_minimal.exe <host> <port> <list file>\n");
        return 2;
    }
    HINTERNET session = WinHttpOpen(L"minimal/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = session ? WinHttpConnect(session, Wide(argv[1]).c_str(), static_cast<INTERNET_PORT>(std::atoi(argv[2])), 0) : nullptr;
    if (!connection) return 1;
    std::vector<char> buffer(1 << 20);
    std::ifstream list(argv[3]);
    std::string path, output;
    int count = 0;
    while (list >> path >> output) {
        if (!Fetch(connection, path, output, buffer)) {
            std::fprintf(stderr, "failed: %s\n", path.c_str());
            return 1;
        }
        ++count;
    }
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    std::printf("fetched %d\n", count);
    return count > 0 ? 0 : 1;
}
