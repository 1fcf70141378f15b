// Windows-style settings files ([Section] then Key=Value lines), read and written key by key.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ProfileWriteError : public std::runtime_error {
public:
    ProfileWriteError(const std::string& what, std::string path, std::string reason)
        : std::runtime_error(what), path(std::move(path)), reason(std::move(reason)) {}
    std::string path;     // the settings file
    std::string reason;   // why it could not be written, as WriteFileAtomic gives it
};

std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key, std::string_view def = "");
int ReadProfileInt(const std::string& path, std::string_view section, std::string_view key, int def = 0);
// Throws ProfileWriteError("Unable to write to <path>") when the file cannot be written, and
// std::invalid_argument for a value holding CR or LF.
void WriteProfileString(const std::string& path, std::string_view section, std::string_view key, std::string_view value);

// Reads a settings file once and answers many look-ups with the same rules as ReadProfileString.
class ProfileReader {
public:
    explicit ProfileReader(const std::string& path);
    bool exists() const { return exists_; }
    std::string readString(std::string_view section, std::string_view key, std::string_view def = "") const;
    int readInt(std::string_view section, std::string_view key, int def = 0) const;
    // True when the section holds the key (first section and first key of a name win).
    bool hasKey(std::string_view section, std::string_view key) const;
    // The names of the keys the section holds, as spelled in the file, in no particular order.
    std::vector<std::string> keys(std::string_view section) const;

private:
    struct Index;
    std::shared_ptr<const Index> index_;
    bool exists_ = false;
};

// Applies many writes to one file in memory, with the same rules as WriteProfileString, and
// replaces the file once on commit(): either every key reaches the file or none does.
class ProfileEditor {
public:
    explicit ProfileEditor(std::string path);
    // Edits content in place of what the file holds (the file's text converted, for instance);
    // commit() replaces the file with the edited content.
    ProfileEditor(std::string path, std::string content);
    // Throws std::invalid_argument for a value holding CR or LF.
    void write(std::string_view section, std::string_view key, std::string_view value);
    // The text commit() would write.
    std::string text() const;
    // Throws ProfileWriteError("Unable to write to <path>") on failure.
    void commit();

private:
    struct Model;
    std::string path_;
    std::unique_ptr<Model, void (*)(Model*)> model_;
};
