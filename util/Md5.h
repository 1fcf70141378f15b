// MD5 (RFC 1321) of byte strings and of whole files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class Md5 {
public:
    Md5();
    void update(const void* data, std::size_t size);
    // Finishes the computation; the object must not be updated afterwards.
    std::string hexDigest();

private:
    void transform(const unsigned char* block, std::size_t blocks);
    std::uint32_t state_[4];
    std::uint64_t length_ = 0;
    unsigned char buffer_[64];
    std::size_t buffered_ = 0;
};

std::string Md5Hex(std::string_view data);

// Progress: called with bytes done and the file's size; returning false cancels the digest.
using Md5Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

enum class Md5Status { Ok, Unreadable, Cancelled };

struct Md5Result {
    Md5Status status = Md5Status::Ok;
    std::string hex;     // the digest when status is Ok
    std::string error;   // why the file could not be read: a system error text or one below
};

// Reasons of FileMd5's own.
inline constexpr const char* kNotARegularFile = "not a regular file";
inline constexpr const char* kSizeChanged = "the file changed size while it was read";

// The whole file, read through a fixed buffer so memory stays bounded whatever its size. Only
// regular files are digested; a file whose size changes meanwhile is Unreadable(kSizeChanged).
Md5Result FileMd5(const std::string& path, const Md5Progress& progress = {});

// 32 lower-case hex digits of the file's digest; an unreadable file gives the digest of empty
// input (use FileMd5 to tell that apart from an empty file).
std::string FileMd5Hex(const std::string& path);
