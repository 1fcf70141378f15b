// Paths are UTF-8 text in the release path, as in util/; std::filesystem paths only at the edges.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path FsPath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// '/'-separated on every platform.
inline std::string Utf8(const std::filesystem::path& p)
{
    const std::u8string s = p.generic_u8string();
    return std::string(s.begin(), s.end());
}
