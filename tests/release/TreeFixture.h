// Small client folders on disk for the release path's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

inline fs::path U8(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string PathText(const fs::path& p)
{
    const std::u8string s = p.generic_u8string();
    return std::string(s.begin(), s.end());
}

inline void Put(const fs::path& root, const std::string& relative, const std::string& bytes)
{
    const fs::path p = root / U8(relative);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Get(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh folder below the system's temporary folder, removed with the object.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::random_device r;
        path = fs::temp_directory_path() / ("release-test-" + std::to_string(r()) + std::to_string(r()));
        fs::create_directories(path);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// An old and a new client: GBK and spaces in names, nested folders, a file only in the old one, a
// file changed at the same size, one changed in size, one untouched.
struct TwoClients {
    TempDir dir;
    fs::path oldRoot = dir.path / "old", newRoot = dir.path / "new";
    TwoClients()
    {
        Put(oldRoot, "Data/same.dat", "unchanged bytes");
        Put(newRoot, "Data/same.dat", "unchanged bytes");
        Put(oldRoot, "Data/地图 1.map", "old map AAAA");
        Put(newRoot, "Data/地图 1.map", "new map BBBB");             // same size, other bytes
        Put(oldRoot, "Wav/a b/声音.wav", "short");
        Put(newRoot, "Wav/a b/声音.wav", "a longer new sound");       // other size
        Put(newRoot, "Map/新 地图/第二层/x.map", "brand new nested");  // only new
        Put(newRoot, "readme new.txt", "top level, new");
        Put(oldRoot, "Data/旧文件.dat", "only in the old client");    // cannot be removed
    }
};
