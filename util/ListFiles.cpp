#include "ListFiles.h"
#include "HUtil32.h"


std::string_view ServerListHeader()
{
    static constexpr char header[] =
        ";\xb7\xfe\xce\xf1\xc6\xf7\xb7\xd6\xd7\xe9\t\xd3\xce\xcf\xb7\xc3\xfb\xb3\xc6\t"
        "\xd3\xce\xcf\xb7" "IP\xb5\xd8\xd6\xb7\t\xb6\xcb\xbf\xda\t\xb9\xab\xb8\xe6\xb5\xd8\xd6\xb7\t"
        "\xcd\xf8\xd5\xbe\xd6\xf7\xd2\xb3";
    static_assert(sizeof(header) - 1 == 54);
    return std::string_view(header, sizeof(header) - 1);
}

std::string BuildServerListText(const std::vector<ServerEntry>& entries)
{
    std::string text(ServerListHeader());
    text += "\r\n";
    for (const auto& e : entries) {
        text.append(e.group).append("|").append(e.name).append("|").append(e.ip).append("|")
            .append(e.port).append("|").append(e.notice).append("|").append(e.home).append("\r\n");
    }
    return std::string(TrimText(text));
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string DescrambleListFile(std::string_view fileContent, std::string_view key)
{
    std::string joined;
    joined.reserve(fileContent.size() + 2);
    for (auto line : SplitLines(fileContent)) joined.append(line).append("\r\n");
    auto plain = DescrambleText(TrimText(joined), key);
    return plain ? std::move(*plain) : std::string();
}

namespace {

// Fields separated by runs of separator bytes; separators at the start are skipped.
std::vector<std::string> SplitFields(std::string_view line, std::string_view separators, std::size_t count)
{
    std::vector<std::string> fields(count);
    if (line.size() >= kMaxListLine) return fields;
    std::size_t pos = 0;
    for (std::size_t f = 0; f < count; ++f) {
        while (pos < line.size() && separators.find(line[pos]) != std::string_view::npos) ++pos;
        const std::size_t start = pos;
        while (pos < line.size() && separators.find(line[pos]) == std::string_view::npos) ++pos;
        fields[f] = std::string(line.substr(start, pos - start));
    }
    return fields;
}

bool IsSkipped(std::string_view line)
{
    return line.empty() || line[0] == ';';
}

} // namespace

ServerListReading ReadServerList(std::string_view fileContent, std::string_view key)
{
    ServerListReading result;
    const std::string plain = DescrambleListFile(fileContent, key);
    std::size_t number = 0;
    for (auto line : SplitLines(plain)) {
        ++number;
        if (IsSkipped(line)) continue;
        auto f = SplitFields(line, "|", 6);
        ServerEntry e{f[0], f[1], f[2], f[3], f[4], f[5]};
        if (e.group.empty() || e.ip.empty() || e.port.empty()) {
            result.dropped.push_back({number, std::string(line),
                line.size() >= kMaxListLine ? "line too long" : "group, address or port is empty"});
            continue;
        }
        int port = 0;
        if (!ParseDecimalInt(e.port, port)) {
            result.ok = false;
            result.error = "line " + std::to_string(number) + ": port \"" + e.port + "\" is not a number";
            return result;
        }
        result.servers.push_back(std::move(e));
    }
    return result;
}

std::string MakePatchEntryLine(int type, std::string_view dir, std::string_view name,
    std::string_view md5, std::string_view url)
{
    std::string line = std::to_string(type);
    line.append("\t").append(dir).append("\t").append(name).append("\t").append(md5).append("\t").append(url);
    return line;
}

PatchListReading ReadPatchList(std::string_view fileContent, std::string_view key, const std::set<std::string>& applied)
{
    PatchListReading result;
    const std::string plain = DescrambleListFile(fileContent, key);
    std::size_t number = 0;
    for (auto line : SplitLines(plain)) {
        ++number;
        if (IsSkipped(line)) continue;
        auto f = SplitFields(line, " \t", 5);
        if (f[0].empty() || f[1].empty() || f[3].empty()) {
            result.dropped.push_back({number, std::string(line),
                line.size() >= kMaxListLine ? "line too long" : "type, directory or digest is empty"});
            continue;
        }
        PatchEntry e;
        if (!ParseDecimalInt(f[0], e.type)) {
            result.ok = false;
            result.error = "line " + std::to_string(number) + ": file type \"" + f[0] + "\" is not a number";
            return result;
        }
        e.dir = std::move(f[1]);
        e.name = std::move(f[2]);
        e.md5 = std::move(f[3]);
        e.url = std::move(f[4]);
        if (applied.count(e.md5)) {
            result.dropped.push_back({number, std::string(line), "already applied"});
            continue;
        }
        result.entries.push_back(std::move(e));
    }
    return result;
}
