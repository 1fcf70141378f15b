/*
 * Checks relative paths and single file names against Windows naming rules, with GBK text read as
 * two-byte characters. ForEachComponent splits a path at "/" and "\" and rejects control,
 * forbidden and broken GBK bytes. Each component is then rejected if it is only dots and spaces,
 * ends in a dot or space, is a reserved device name or looks like a short-name alias.
 * NormalizeRelativePath joins the kept components with "/", IsSafeRelativePath and IsPlainFileName
 * reduce this to yes or no, and FileNameProblem reports the first problem it finds in one name.
 */
#include "SafePath.h"

#include <array>

namespace {

bool OnlyDotsAndSpaces(std::string_view component)
{
    // Also true for an empty string, so callers filter empty components first; ".." and ". ." both
    // match.
    return component.find_first_not_of(". ") == std::string_view::npos;
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

bool IsGbkLead(unsigned char c)
{
    return c >= 0x81 && c <= 0xFE;
}

bool IsGbkTrail(unsigned char c)
{
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// Splits path into components at "/" and "\" (outside GBK characters); false when a byte is not
// allowed anywhere in a path.
template <typename Visit>
bool ForEachComponent(std::string_view path, PathText text, Visit visit)
{
    std::size_t start = 0;
    // Running to i == size visits the last component; "a//b" yields an empty component between the
    // two separators.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (!visit(path.substr(start, i - start))) return false;
            start = i + 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7F || IsWindowsForbiddenChar(c)) return false;
        // The trail byte is skipped, so a trail of 0x5C inside a GBK character is not taken as a
        // "\" separator.
        if (text == PathText::Gbk && IsGbkLead(c)) {
            if (i + 1 >= path.size() || !IsGbkTrail(static_cast<unsigned char>(path[i + 1]))) return false;
            ++i;
        }
    }
    return true;
}

} // namespace

bool IsWindowsForbiddenChar(unsigned char c)
{
    return c == ':' || c == '?' || c == '*' || c == '<' || c == '>' || c == '|' || c == '"';
}

bool IsReservedDeviceName(std::string_view component)
{
    // Windows reads the name up to its first dot, less trailing spaces: "CON .txt" is CON.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
        if (EqualsIgnoringCase(stem, name)) return true;
    // Anything shorter cannot be COM or LPT plus a number.
    if (stem.size() < 4) return false;
    const std::string_view port = stem.substr(0, 3);
    if (!EqualsIgnoringCase(port, "COM") && !EqualsIgnoringCase(port, "LPT")) return false;
    const std::string_view number = stem.substr(3);
    // A digit, or the superscript one, two or three (U+00B9, U+00B2, U+00B3 in UTF-8).
    if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
    // These superscripts are two bytes in UTF-8, so here number has two bytes; "com1.txt" instead
    // gives stem "com1", port "com" and number "1", which is reserved.
    return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

bool IsShortNameAlias(std::string_view component)
{
    // "PROGRA~1" matches at the "~" followed by "1".
    for (std::size_t i = 0; i + 1 < component.size(); ++i)
        if (component[i] == '~' && component[i + 1] >= '0' && component[i + 1] <= '9') return true;
    return false;
}

std::optional<std::string> NormalizeRelativePath(std::string_view path, PathText text)
{
    // A leading separator makes the path absolute; a drive such as "C:" fails later on the
    // forbidden ":".
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return std::nullopt;
    std::string result;
    const bool ok = ForEachComponent(path, text, [&result](std::string_view component) {
        // Empty and "." components are dropped, so "./a\\b/" normalizes to "a/b".
        if (component.empty() || component == ".") return true;
        // This rejects "..", so a normalized path can never climb above its base.
        if (OnlyDotsAndSpaces(component)) return false;
        if (component.back() == '.' || component.back() == ' ') return false;
        if (IsReservedDeviceName(component) || IsShortNameAlias(component)) return false;
        if (!result.empty()) result += '/';
        result.append(component);
        return true;
    });
    if (!ok) return std::nullopt;
    return result;
}

bool IsSafeRelativePath(std::string_view path, PathText text)
{
    return NormalizeRelativePath(path, text).has_value();
}

NameProblem FileNameProblem(std::string_view name, PathText text)
{
    if (name.empty()) return NameProblem::Empty;
    // Checks run per byte in order, so "a/b:" reports Separator before Forbidden.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return NameProblem::Control;
        if (c == '/' || c == '\\') return NameProblem::Separator;
        if (IsWindowsForbiddenChar(c)) return NameProblem::Forbidden;
        if (text == PathText::Gbk && IsGbkLead(c)) {
            if (i + 1 >= name.size() || !IsGbkTrail(static_cast<unsigned char>(name[i + 1]))) return NameProblem::BrokenText;
            ++i;
        }
    }
    if (OnlyDotsAndSpaces(name)) return NameProblem::OnlyDots;
    if (name.back() == '.' || name.back() == ' ') return NameProblem::TrailingDotOrSpace;
    if (IsReservedDeviceName(name)) return NameProblem::Device;
    if (IsShortNameAlias(name)) return NameProblem::ShortAlias;
    return NameProblem::None;
}

bool IsPlainFileName(std::string_view name, PathText text)
{
    return FileNameProblem(name, text) == NameProblem::None;
}
