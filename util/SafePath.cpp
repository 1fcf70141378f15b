#include "SafePath.h"

namespace {

bool OnlyDotsAndSpaces(std::string_view component)
{
    return component.find_first_not_of(". ") == std::string_view::npos;
}

} // namespace

std::optional<std::string> NormalizeRelativePath(std::string_view path)
{
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    if (path.find(':') != std::string_view::npos) return std::nullopt;
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return std::nullopt;

    std::string result;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty() || component == ".") continue;
        if (OnlyDotsAndSpaces(component)) return std::nullopt;
        if (!result.empty()) result += '/';
        result.append(component);
    }
    return result;
}

bool IsSafeRelativePath(std::string_view path)
{
    return NormalizeRelativePath(path).has_value();
}
