#include "SettingsFile.h"
#include "Gbk.h"

#include "util/FileIo.h"

namespace {

// The mark of a line with no GBK form: GBK bytes never include FFh, so neither a converted line nor
// a value the tool writes can hold it.
constexpr char kNoGbk = '\xFF';

// Key names are matched as the settings reader matches them: ASCII letters in any case.
bool EqualsIgnoringCase(std::string_view a, const char* b)
{
    return QLatin1StringView(a.data(), static_cast<qsizetype>(a.size())).compare(QLatin1StringView(b), Qt::CaseInsensitive) == 0;
}

// Calls visit(line, lineEnd) for every line of text, its line end (CR LF, LF, CR or none) apart.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::size_t next = end;
        if (next < text.size()) next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
        visit(text.substr(pos, end - pos), text.substr(end, next - end));
        pos = next;
    }
}

// The UTF-8 text as GBK, line by line, every line that has no GBK form marked.
std::string AsGbkLines(std::string_view utf8)
{
    if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
    std::string out;
    out.reserve(utf8.size());
    ForEachLine(utf8, [&out](std::string_view line, std::string_view lineEnd) {
        bool valid = true;
        const QString text = FromUtf8(line, &valid);
        const auto gbk = valid ? ToGbk(text) : std::nullopt;
        if (gbk) {
            out += *gbk;
        } else {
            // The key stays, so that the tool's own write of it replaces the line.
            const qsizetype eq = text.indexOf(QLatin1Char('='));
            const auto key = eq > 0 ? ToGbk(text.left(eq)) : std::nullopt;
            if (key && key->find(kNoGbk) == std::string::npos) out.append(*key).append(1, '=');
            out += kNoGbk;
        }
        out += lineEnd;
    });
    return out;
}

ProfileEditor OpenEditor(const std::string& path, bool& fromUtf8)
{
    const auto bytes = ReadWholeFile(path);
    fromUtf8 = bytes && LooksLikeUtf8(*bytes);
    if (!fromUtf8) return ProfileEditor(path);
    return ProfileEditor(path, AsGbkLines(*bytes));
}

} // namespace

SettingsEdit::SettingsEdit(const std::string& path) : fromUtf8(false), ini(OpenEditor(path, fromUtf8)) {}

std::optional<std::pair<int, std::string>> LineWithoutGbk(std::string_view text)
{
    std::optional<std::pair<int, std::string>> found;
    int number = 0;
    ForEachLine(text, [&](std::string_view line, std::string_view) {
        ++number;
        if (found || line.find(kNoGbk) == std::string_view::npos) return;
        const std::size_t eq = line.find('=');
        std::string_view key = eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
        while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        found.emplace(number, std::string(key));
    });
    return found;
}

QString SettingsFieldName(std::string_view key)
{
    static const struct {
        const char* key;
        const char* name;
    } kLauncherFields[] = {
        {"LnkName", "游戏名称"},
        {"ClientFileName", "客户端"},
        {"ClientLocalFileName", "内核文件"},
        {"GameListURL", "游戏列表地址"},
        {"PatchListURL", "更新列表地址"},
    };
    for (const auto& f : kLauncherFields)
        if (EqualsIgnoringCase(key, f.key)) return QString::fromUtf8(f.name);
    // The server list's keys end in the number of their group or row.
    const std::size_t digits = key.find_first_of("0123456789");
    if (digits == std::string_view::npos || digits == 0) return {};
    const std::string_view stem = key.substr(0, digits), number = key.substr(digits);
    if (number.find_first_not_of("0123456789") != std::string_view::npos || number.size() > 9 || number.front() == '0')
        return {};
    const QString n = QString::fromLatin1(number.data(), static_cast<qsizetype>(number.size()));
    if (EqualsIgnoringCase(stem, "Group")) return QStringLiteral("第%1个服务器组").arg(n);
    static const struct {
        const char* stem;
        const char* column;
    } kRowFields[] = {
        {"ServerArray", "服务器组"},
        {"ServerName", "游戏名称"},
        {"ServerIP", "游戏IP地址"},
        {"ServerPort", "端口"},
        {"ServerNoticeURL", "公告地址"},
        {"ServerHomeURL", "网站主页"},
    };
    for (const auto& f : kRowFields)
        if (EqualsIgnoringCase(stem, f.stem)) return QStringLiteral("服务器列表第%1行的%2").arg(n, QString::fromUtf8(f.column));
    return {};
}
