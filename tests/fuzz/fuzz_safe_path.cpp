// Directory fields of the update list and entry names inside a downloaded archive decide where
// files are written. Whatever the text, a path judged safe must stay below the base folder.
#include "util/SafePath.h"
#include "FuzzCheck.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string_view> Components(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = path.size();
        parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// A component Windows could take as the parent folder: "..", or dots and spaces like "...", ". .".
bool ActsAsParent(std::string_view c)
{
    return !c.empty() && c != "." && c.find_first_not_of(". ") == std::string_view::npos;
}

// A device name: the part before the first dot, less trailing spaces, in any case.
bool Reserved(std::string_view c)
{
    std::string stem(c.substr(0, c.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& ch : stem) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
        if (stem == device) return true;
    if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
    const std::string number = stem.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xc2\xb9" || number == "\xc2\xb2"
        || number == "\xc2\xb3";
}

// A short-name alias: "~" and a digit.
bool ShortAlias(std::string_view c)
{
    for (std::size_t i = 0; i + 1 < c.size(); ++i)
        if (c[i] == '~' && c[i + 1] >= '0' && c[i + 1] <= '9') return true;
    return false;
}

// A component Windows would take as another file or as a device.
bool WindowsMisreads(std::string_view c)
{
    return !c.empty() && c != "." && (c.back() == '.' || c.back() == ' ' || Reserved(c) || ShortAlias(c));
}

bool HasControlByte(std::string_view s)
{
    for (char ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto normalized = NormalizeRelativePath(input);
    FUZZ_REQUIRE(IsSafeRelativePath(input) == normalized.has_value());

    bool hostile = HasControlByte(input) || input.find_first_of(":?*<>|\"") != std::string_view::npos
        || input.starts_with('/') || input.starts_with('\\');
    for (auto c : Components(input)) hostile = hostile || ActsAsParent(c) || WindowsMisreads(c);
    FUZZ_REQUIRE(normalized.has_value() == !hostile);
    if (!normalized) return 0;

    const std::string& path = *normalized;
    FUZZ_REQUIRE(!path.starts_with('/'));
    FUZZ_REQUIRE(path.find('\\') == std::string::npos && path.find(':') == std::string::npos);
    for (auto c : Components(path)) {
        // An empty result names the base folder; otherwise no component is empty, "." or "..".
        FUZZ_REQUIRE(path.empty() || (!c.empty() && c != "." && !ActsAsParent(c)));
    }
    FUZZ_REQUIRE(NormalizeRelativePath(path) == normalized);
    FUZZ_REQUIRE(!HasControlByte(path));

    // Read as GBK the path can only split at fewer places, and what is accepted stays safe too.
    if (const auto gbk = NormalizeRelativePath(input, PathText::Gbk)) {
        FUZZ_REQUIRE(!gbk->starts_with('/') && !HasControlByte(*gbk));
        FUZZ_REQUIRE(NormalizeRelativePath(*gbk, PathText::Gbk) == gbk);
    }

    // Joined to a base folder, the path stays below it.
    const std::filesystem::path base("/base/folder");
    const std::string joined = (base / path).lexically_normal().generic_string();
    FUZZ_REQUIRE(joined == "/base/folder/" || joined == "/base/folder" || joined.starts_with("/base/folder/"));
    return 0;
}
