/*
 * Builds the server list text the tool publishes, reads the server and update lists back the way
 * the launcher does, and checks rows and lines against what every launcher accepts. Reading goes
 * through DescrambleListFile, which rejoins lines with CR LF, trims and descrambles. SplitLines
 * and SplitFields then cut the plain text into rows and fields, and IsSkipped passes over empty
 * and ";" lines. The Check functions work in the other direction: they refuse a row before it is
 * written if the reader would drop it, shift its fields or reject its host, port or address.
 * kMaxListLine ties both sides together, because a line that long yields only empty fields.
 */
#include "ListFiles.h"
#include "HUtil32.h"
#include "SafePath.h"


std::string_view ServerListHeader()
{
    // As escaped bytes the header does not depend on the source file's character set; the
    // assertion fails the build if an edit changes its 54-byte length.
    static constexpr char header[] =
        ";\xb7\xfe\xce\xf1\xc6\xf7\xb7\xd6\xd7\xe9\t\xd3\xce\xcf\xb7\xc3\xfb\xb3\xc6\t"
        "\xd3\xce\xcf\xb7" "IP\xb5\xd8\xd6\xb7\t\xb6\xcb\xbf\xda\t\xb9\xab\xb8\xe6\xb5\xd8\xd6\xb7\t"
        "\xcd\xf8\xd5\xbe\xd6\xf7\xd2\xb3";
    static_assert(sizeof(header) - 1 == 54);
    return std::string_view(header, sizeof(header) - 1);
}

std::string BuildServerListText(const std::vector<ServerEntry>& entries)
{
    // The header starts with ";", so IsSkipped passes over it when the list is read back.
    std::string text(ServerListHeader());
    text += "\r\n";
    for (const auto& e : entries) {
        // No field is escaped, so a "|" or a line break inside a field would split the row;
        // CheckServerEntry refuses such fields before a row gets here.
        text.append(e.group).append("|").append(e.name).append("|").append(e.ip).append("|")
            .append(e.port).append("|").append(e.notice).append("|").append(e.home).append("\r\n");
    }
    // Trimming removes the final CR LF and, with it, any bytes of 20h or less at the end of the
    // last row's home page, which is why CheckServerEntry takes lastRow.
    return std::string(TrimText(text));
}

// Example: "a\r\nb\n\nc\r" gives "a", "b", "" and "c", and empty text gives no lines.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(text.substr(start, i - start));
            // A CR directly followed by LF is one break; a lone CR or a lone LF also ends a line,
            // so "\n\r" gives two empty lines.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // Only text after the last break is added here, so a final break adds no empty line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string DescrambleListFile(std::string_view fileContent, std::string_view key)
{
    std::string joined;
    joined.reserve(fileContent.size() + 2);
    // Every kind of line break becomes CR LF, so the text passed on is the same whichever line
    // ends the file used.
    for (auto line : SplitLines(fileContent)) joined.append(line).append("\r\n");
    auto plain = DescrambleText(TrimText(joined), key);
    // When descrambling fails the result is empty, and the readers then see no lines and keep no
    // entries.
    return plain ? std::move(*plain) : std::string();
}

namespace {

// Fields separated by runs of separator bytes; separators at the start are skipped.
std::vector<std::string> SplitFields(std::string_view line, std::string_view separators, std::size_t count)
{
    // The vector is sized up front, so missing fields stay empty and callers may index every one
    // of the count fields without checks.
    std::vector<std::string> fields(count);
    // An overlong line gives only empty fields, which the readers then report as dropped.
    if (line.size() >= kMaxListLine) return fields;
    std::size_t pos = 0;
    for (std::size_t f = 0; f < count; ++f) {
        while (pos < line.size() && separators.find(line[pos]) != std::string_view::npos) ++pos;
        const std::size_t start = pos;
        while (pos < line.size() && separators.find(line[pos]) == std::string_view::npos) ++pos;
        // Runs of separators count as one, so with "|" the line "a||b" gives "a", "b", "" and an
        // empty middle field shifts later fields left. Text after the last requested field is
        // ignored.
        fields[f] = std::string(line.substr(start, pos - start));
    }
    return fields;
}

// Only the first byte decides, so a line of spaces followed by ";" is not a comment.
bool IsSkipped(std::string_view line)
{
    return line.empty() || line[0] == ';';
}

} // namespace

// Line numbers count every plain-text line, including skipped ones.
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
        // Name, notice and home may be empty here; a line at or above kMaxListLine lands here
        // because its group comes back empty.
        if (e.group.empty() || e.ip.empty() || e.port.empty()) {
            result.dropped.push_back({number, std::string(line),
                line.size() >= kMaxListLine ? "line too long" : "group, address or port is empty"});
            continue;
        }
        int port = 0;
        // A bad port ends the reading at once: servers read before it stay in result, but ok is
        // false.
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
    // The fields are TAB-joined, and ReadPatchList splits on spaces as well as TABs, so a
    // directory or name holding a space would read back as more fields.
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
        // Spaces and TABs both separate, and a run of them counts as one.
        auto f = SplitFields(line, " \t", 5);
        // Name and address may be empty here; "1\tData/\tfile" has no fourth field and is dropped.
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
        // Digests are compared as exact text, so an upper-case spelling of an applied digest does
        // not match.
        if (applied.count(e.md5)) {
            result.dropped.push_back({number, std::string(line), "already applied"});
            continue;
        }
        result.entries.push_back(std::move(e));
        // lineNumbers grows together with entries, so index i of each refers to the same line.
        result.lineNumbers.push_back(number);
    }
    return result;
}

namespace {

// 7Fh is not counted; WebAddressProblem checks for it separately.
bool HasByteBelowSpace(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

bool IsLowerHexDigest(std::string_view text)
{
    // Exactly 32 characters, lower-case only, the form Md5 writes.
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Only text is folded to lower case, so prefix must be given in lower case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

} // namespace

std::optional<int> ParsePort(std::string_view text)
{
    // At most five digits keeps the accumulated value below 100000, so it cannot overflow an int.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    // "0" and "65536" are refused here, while leading zeros pass: "00080" gives 80.
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// Only the characters are checked, not their arrangement, so "..-" passes.
bool IsServerHost(std::string_view text)
{
    if (text.empty() || text.size() > 253) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    return true;
}

bool IsConnectableHost(std::string_view text)
{
    if (text.empty() || text.size() > 253) return false;
    bool allNumeric = true;
    std::size_t labels = 0;
    // The loop runs once per label, including an empty one after a trailing dot, so "a." and
    // "a..b" fail the empty-label test.
    for (std::size_t start = 0; start <= text.size(); ++labels) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (c >= '0' && c <= '9') continue;
            allNumeric = false;
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
        }
        start = end + 1;
    }
    // One letter or hyphen anywhere makes the text a host name, so "1.2.3.x" passes as a name.
    if (!allNumeric) return true;
    // Numbers only: an IPv4 address, or nothing a player can reach (10.0.0.300).
    if (labels != 4) return false;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view number = text.substr(start, end - start);
        // Limiting the length to three digits keeps the value small before it is compared with
        // 255.
        if (number.size() > 3 || (number.size() > 1 && number.front() == '0')) return false;
        int value = 0;
        for (char c : number) value = value * 10 + (c - '0');
        if (value > 255) return false;
        start = end + 1;
    }
    return true;
}

AddressProblem WebAddressProblem(std::string_view text, bool needsHost)
{
    // Bytes of 80h and above pass, so GBK text in an address is not refused here.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return AddressProblem::Blank;
    std::size_t prefix = 0;
    if (StartsWithIgnoringCase(text, "http://")) prefix = 7;
    else if (StartsWithIgnoringCase(text, "https://")) prefix = 8;
    else return AddressProblem::Scheme;
    if (text.size() == prefix || text[prefix] == '/') return AddressProblem::NoHost;
    if (needsHost && text.substr(prefix).find_first_of(":/?#") == 0) return AddressProblem::NoHost;
    return AddressProblem::None;
}

bool IsWebAddress(std::string_view text)
{
    return WebAddressProblem(text, false) == AddressProblem::None;
}

bool IsListAddress(std::string_view text)
{
    return WebAddressProblem(text, true) == AddressProblem::None;
}

std::optional<ServerEntryProblem> CheckServerEntry(const ServerEntry& e, bool lastRow)
{
    // The reader trims the whole text, so bytes of 20h or less after the last field never reach it.
    std::string_view home = e.home;
    while (lastRow && !home.empty() && static_cast<unsigned char>(home.back()) <= 0x20) home.remove_suffix(1);
    // The array is in column order, so the first failing field in that order is the one reported.
    const std::pair<ServerField, std::string_view> fields[] = {{ServerField::Group, e.group},
        {ServerField::Name, e.name}, {ServerField::Ip, e.ip}, {ServerField::Port, e.port},
        {ServerField::Notice, e.notice}, {ServerField::Home, home}};
    // The comment test comes first because the reader would drop the whole line whatever its other
    // fields hold.
    if (e.group.starts_with(';')) return ServerEntryProblem{ServerField::Group, FieldProblem::Comment};
    // Example: fields totalling 20474 bytes give 20479, which equals kMaxListLine and is refused.
    std::size_t lineSize = 5;   // the separators
    ServerField longest = ServerField::Group;
    std::size_t longestSize = 0;
    for (const auto& [field, text] : fields) {
        lineSize += text.size();
        // The strict comparison lets an earlier field keep the blame when two fields are equally
        // long.
        if (text.size() > longestSize) longestSize = text.size(), longest = field;
    }
    if (lineSize >= kMaxListLine) return ServerEntryProblem{longest, FieldProblem::LineTooLong};
    for (const auto& [field, text] : fields) {
        // Only the home page may be empty; any other empty field would shift the fields after it
        // left on reading.
        if (text.empty() && field != ServerField::Home) return ServerEntryProblem{field, FieldProblem::Empty};
        if (text.find('|') != std::string_view::npos) return ServerEntryProblem{field, FieldProblem::Separator};
        if (HasByteBelowSpace(text)) return ServerEntryProblem{field, FieldProblem::ControlByte};
        if (field == ServerField::Ip && !IsServerHost(text)) return ServerEntryProblem{field, FieldProblem::NotAHost};
        if (field == ServerField::Port && !ParsePort(text)) return ServerEntryProblem{field, FieldProblem::NotAPort};
        // Notice and home are checked without needsHost, the same test IsWebAddress applies.
        if ((field == ServerField::Notice || field == ServerField::Home) && !text.empty()) {
            switch (WebAddressProblem(text, false)) {
            case AddressProblem::None: break;
            case AddressProblem::Blank: return ServerEntryProblem{field, FieldProblem::AddressBlank};
            case AddressProblem::Scheme: return ServerEntryProblem{field, FieldProblem::NotAWebAddress};
            case AddressProblem::NoHost: return ServerEntryProblem{field, FieldProblem::AddressNoHost};
            }
        }
    }
    return std::nullopt;
}

PatchLineProblem CheckPatchEntry(const PatchEntry& e)
{
    // The checks run in field order, and the first failure is the problem returned.
    if (e.type < 0 || e.type > 2) return PatchLineProblem::Type;
    // An empty directory is refused before the path test is called.
    if (e.dir.empty() || !IsSafeRelativePath(e.dir, PathText::Gbk)) return PatchLineProblem::Directory;
    if (!IsPlainFileName(e.name, PathText::Gbk)) return PatchLineProblem::Name;
    if (!IsLowerHexDigest(e.md5)) return PatchLineProblem::Digest;
    if (!IsWebAddress(e.url)) return PatchLineProblem::Address;
    return PatchLineProblem::None;
}

PatchLineProblem CheckPatchListLine(std::string_view line)
{
    // Blank lines, and lines of only spaces and TABs, are dropped by the reader without harm.
    if (IsSkipped(line) || line.find_first_not_of(" \t") == std::string_view::npos) return PatchLineProblem::None;
    // Checked before splitting, because SplitFields would give only empty fields and the line
    // would be reported as FieldCount.
    if (line.size() >= kMaxListLine) return PatchLineProblem::TooLong;
    // Asking for six fields shows whether a sixth exists: an empty f[4] means fewer than five
    // fields, and a non-empty f[5] means more than five.
    auto f = SplitFields(line, " \t", 6);
    if (f[4].empty() || !f[5].empty()) return PatchLineProblem::FieldCount;
    PatchEntry e;
    // One character only, so "01" and "+1" are refused whatever ParseDecimalInt accepts;
    // CheckPatchEntry then limits the type to 0, 1 or 2.
    if (f[0].size() != 1 || !ParseDecimalInt(f[0], e.type)) return PatchLineProblem::Type;
    e.dir = f[1];
    e.name = f[2];
    e.md5 = f[3];
    e.url = f[4];
    return CheckPatchEntry(e);
}
