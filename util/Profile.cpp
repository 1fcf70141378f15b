#include "Profile.h"
#include "FileIo.h"
#include "HUtil32.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

// The file is text in the ANSI code page 936 (GBK). Only the bytes that matter to the layout are
// interpreted: line ends, spaces and tabs, "[", "]", ";", "=" and quotes. Everything else passes
// through as it is, and a file is edited by splicing new lines into the original bytes, so a key
// that is not written keeps every byte of its line.

namespace profile_detail {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A GBK lead byte takes the next byte with it; that trail byte may look like an ASCII letter or
// "]" but is part of a Chinese character, so it is neither case-folded nor taken as a bracket.
bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

std::string_view Trim(std::string_view s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

} // namespace

struct NameHash {
    std::size_t operator()(std::string_view s) const noexcept
    {
        std::uint64_t h = 14695981039346656037ull;
        for (std::size_t i = 0; i < s.size(); ++i) {
            auto c = static_cast<unsigned char>(s[i]);
            if (IsGbkLead(c) && i + 1 < s.size()) {
                h = (h ^ c) * 1099511628211ull;
                c = static_cast<unsigned char>(s[++i]);
            } else {
                c = FoldAscii(c);
            }
            h = (h ^ c) * 1099511628211ull;
        }
        return static_cast<std::size_t>(h);
    }
};

struct NameEqual {
    bool operator()(std::string_view a, std::string_view b) const noexcept
    {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto x = static_cast<unsigned char>(a[i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if (IsGbkLead(x) && i + 1 < a.size()) {
                if (x != y || a[i + 1] != b[i + 1]) return false;
                ++i;
            } else if (FoldAscii(x) != FoldAscii(y)) {
                return false;
            }
        }
        return true;
    }
};

constexpr std::size_t kNotInFile = static_cast<std::size_t>(-1);

struct KeyLine {
    std::size_t lineBegin = kNotInFile; // the line without its line end; kNotInFile for added keys
    std::size_t lineEnd = 0;
    std::size_t valueBegin = 0;         // just after the "="
    std::size_t rewritten = kNotInFile; // index of the line's new text once it is written
};

struct Section {
    std::string_view name;
    std::unordered_map<std::string_view, KeyLine, NameHash, NameEqual> keys;
    std::size_t insertAt = 0;       // new keys go here: after the last key line, or after the header
    bool insertNeedsBreak = false;  // that line is the file's last and has no line end
    bool isNew = false;
    std::vector<std::size_t> added; // new key lines, in order
};

// The first section of each name, with the first key of each name in it; later duplicates are
// never read and never written.
struct Layout {
    std::string text;
    std::deque<Section> sections;
    std::unordered_map<std::string_view, Section*, NameHash, NameEqual> byName;

    Layout() = default;
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    void parse()
    {
        sections.clear();
        byName.clear();
        const std::string_view t = text;
        const std::size_t n = t.size();
        Section* current = nullptr;
        // A UTF-8 byte order mark left by an editor is not part of the first line; it stays in the
        // text, so a file edited here keeps it.
        std::size_t pos = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        while (pos < n) {
            const std::size_t lineBegin = pos;
            std::size_t lineEnd = lineBegin;
            while (lineEnd < n && t[lineEnd] != '\r' && t[lineEnd] != '\n') ++lineEnd;
            std::size_t next = lineEnd;
            if (next < n) next += (t[next] == '\r' && next + 1 < n && t[next + 1] == '\n') ? 2 : 1;
            const bool terminated = next > lineEnd;
            pos = next;

            std::size_t s = lineBegin;
            while (s < lineEnd && IsBlank(t[s])) ++s;
            if (s == lineEnd || t[s] == ';') continue;

            if (t[s] == '[') {
                std::size_t close = s + 1;
                while (close < lineEnd && t[close] != ']')
                    close += (IsGbkLead(static_cast<unsigned char>(t[close])) && close + 1 < lineEnd) ? 2 : 1;
                if (close >= lineEnd) continue; // no "]": neither a header nor a key
                const std::string_view name = Trim(t.substr(s + 1, close - s - 1));
                if (byName.contains(name)) {
                    current = nullptr;
                } else {
                    Section& sec = sections.emplace_back();
                    sec.name = name;
                    sec.insertAt = next;
                    sec.insertNeedsBreak = !terminated;
                    byName.emplace(name, &sec);
                    current = &sec;
                }
                continue;
            }

            const void* eq = std::memchr(t.data() + s, '=', lineEnd - s);
            if (!eq || !current) continue;
            const auto eqPos = static_cast<std::size_t>(static_cast<const char*>(eq) - t.data());
            KeyLine key;
            key.lineBegin = lineBegin;
            key.lineEnd = lineEnd;
            key.valueBegin = eqPos + 1;
            current->keys.try_emplace(Trim(t.substr(s, eqPos - s)), key);
            current->insertAt = next;
            current->insertNeedsBreak = !terminated;
        }
    }

    const KeyLine* find(std::string_view section, std::string_view key) const
    {
        const auto s = byName.find(Trim(section));
        if (s == byName.end()) return nullptr;
        const auto k = s->second->keys.find(Trim(key));
        return k == s->second->keys.end() ? nullptr : &k->second;
    }

    // The value as a reader sees it: up to a NUL byte, without surrounding blanks or one pair of
    // matching quotes.
    std::string_view value(const KeyLine& key) const
    {
        std::string_view v = std::string_view(text).substr(key.valueBegin, key.lineEnd - key.valueBegin);
        if (const auto nul = v.find('\0'); nul != std::string_view::npos) v = v.substr(0, nul);
        v = Trim(v);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
};

namespace {

std::string Describe(std::string_view section, std::string_view key)
{
    return "key \"" + std::string(key) + "\" of section [" + std::string(section) + "]";
}

// Names and values that would not read back as written are refused: a line break would add lines
// to the file, "=" would end the key early, and so on.
void CheckWritable(std::string_view section, std::string_view key, std::string_view value)
{
    const auto holdsAny = [](std::string_view s, std::string_view chars) {
        return s.find_first_of(chars) != std::string_view::npos;
    };
    const std::string_view breaks("\r\n\0", 3);
    if (holdsAny(section, breaks) || section.find(']') != std::string_view::npos)
        throw std::invalid_argument("Cannot write " + Describe(section, key) + ": the section name is not valid");
    if (holdsAny(key, breaks) || key.find('=') != std::string_view::npos || key.starts_with('[') ||
        key.starts_with(';'))
        throw std::invalid_argument("Cannot write " + Describe(section, key) + ": the key name is not valid");
    if (holdsAny(value, "\r\n"))
        throw std::invalid_argument("Cannot write " + Describe(section, key) + ": the value holds a line break");
    if (value.find('\0') != std::string_view::npos)
        throw std::invalid_argument("Cannot write " + Describe(section, key) + ": the value holds a NUL byte");
}

} // namespace
} // namespace profile_detail

using namespace profile_detail;

struct ProfileReader::Index : Layout {};

ProfileReader::ProfileReader(const std::string& path)
{
    auto index = std::make_shared<Index>();
    if (auto data = ReadWholeFile(path)) {
        exists_ = true;
        index->text = std::move(*data);
        index->parse();
    } else {
        exists_ = FileExists(path);
    }
    index_ = std::move(index);
}

std::string ProfileReader::readString(std::string_view section, std::string_view key, std::string_view def) const
{
    const KeyLine* k = index_->find(section, key);
    return std::string(k ? index_->value(*k) : def);
}

int ProfileReader::readInt(std::string_view section, std::string_view key, int def) const
{
    const KeyLine* k = index_->find(section, key);
    int v = 0;
    return k && ParseDecimalInt(index_->value(*k), v) ? v : def;
}

bool ProfileReader::hasKey(std::string_view section, std::string_view key) const
{
    return index_->find(section, key) != nullptr;
}

std::vector<std::string> ProfileReader::keys(std::string_view section) const
{
    std::vector<std::string> names;
    const auto found = index_->byName.find(Trim(section));
    if (found == index_->byName.end()) return names;
    names.reserve(found->second->keys.size());
    for (const auto& entry : found->second->keys) names.emplace_back(entry.first);
    return names;
}

std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key, std::string_view def)
{
    return ProfileReader(path).readString(section, key, def);
}

int ReadProfileInt(const std::string& path, std::string_view section, std::string_view key, int def)
{
    return ProfileReader(path).readInt(section, key, def);
}

struct ProfileEditor::Model : Layout {
    bool unreadable = false;             // the file exists but could not be read
    std::deque<std::string> names;       // names of added sections and keys (stable for the maps)
    std::vector<std::string> lines;      // new text of written lines, "Key=value"
    std::vector<KeyLine*> rewrittenInFile;

    void load(std::string content)
    {
        names.clear();
        lines.clear();
        rewrittenInFile.clear();
        text = std::move(content);
        parse();
    }

    void write(std::string_view sectionName, std::string_view keyName, std::string_view value)
    {
        sectionName = Trim(sectionName);
        keyName = Trim(keyName);
        Section* sec;
        if (const auto s = byName.find(sectionName); s != byName.end()) {
            sec = s->second;
        } else {
            sec = &sections.emplace_back();
            sec->name = names.emplace_back(sectionName);
            sec->isNew = true;
            byName.emplace(sec->name, sec);
        }
        if (const auto k = sec->keys.find(keyName); k != sec->keys.end()) {
            // The key keeps the spelling it has in the file.
            const std::string_view spelling = k->first;
            KeyLine& key = k->second;
            std::string line;
            line.reserve(spelling.size() + 1 + value.size());
            line.append(spelling).append(1, '=').append(value);
            if (key.rewritten == kNotInFile) {
                key.rewritten = lines.size();
                lines.push_back(std::move(line));
                rewrittenInFile.push_back(&key);
            } else {
                lines[key.rewritten] = std::move(line);
            }
            return;
        }
        const std::string_view spelling = names.emplace_back(keyName);
        KeyLine key;
        key.rewritten = lines.size();
        lines.push_back(std::string(spelling).append(1, '=').append(value));
        sec->keys.emplace(spelling, key);
        sec->added.push_back(key.rewritten);
    }

    std::string render() const
    {
        struct Edit {
            std::size_t begin;
            std::size_t end;
            const KeyLine* line;    // a rewritten line, or
            const Section* section; // the keys added to a section
        };
        std::vector<Edit> edits;
        edits.reserve(rewrittenInFile.size() + sections.size());
        for (const KeyLine* k : rewrittenInFile) edits.push_back({k->lineBegin, k->lineEnd, k, nullptr});
        for (const Section& s : sections)
            if (!s.isNew && !s.added.empty()) edits.push_back({s.insertAt, s.insertAt, nullptr, &s});
        std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });

        std::size_t size = text.size();
        for (const std::string& l : lines) size += l.size() + 2;
        for (const Section& s : sections) size += s.isNew ? s.name.size() + 4 : 2;
        std::string out;
        out.reserve(size);

        const auto appendLines = [&](const Section& s) {
            for (const std::size_t i : s.added) out.append(lines[i]).append("\r\n");
        };
        std::size_t pos = 0;
        for (const Edit& e : edits) {
            out.append(text, pos, e.begin - pos);
            if (e.line) {
                out.append(lines[e.line->rewritten]);
            } else {
                if (e.section->insertNeedsBreak) out.append("\r\n");
                appendLines(*e.section);
            }
            pos = e.end;
        }
        out.append(text, pos, std::string::npos);

        for (const Section& s : sections) {
            if (!s.isNew) continue;
            if (!out.empty() && out.back() != '\n' && out.back() != '\r') out.append("\r\n");
            out.append(1, '[').append(s.name).append("]\r\n");
            appendLines(s);
        }
        return out;
    }
};

ProfileEditor::ProfileEditor(std::string path)
    : path_(std::move(path))
    , model_(new Model, [](Model* m) { delete m; })
{
    if (auto data = ReadWholeFile(path_))
        model_->load(std::move(*data));
    else
        model_->unreadable = FileExists(path_);
}

ProfileEditor::ProfileEditor(std::string path, std::string content)
    : path_(std::move(path))
    , model_(new Model, [](Model* m) { delete m; })
{
    model_->load(std::move(content));
}

std::string ProfileEditor::text() const
{
    return model_->render();
}

void ProfileEditor::write(std::string_view section, std::string_view key, std::string_view value)
{
    CheckWritable(Trim(section), Trim(key), value);
    model_->write(section, key, value);
}

void ProfileEditor::commit()
{
    // Writing over a file that could not be read would lose its content.
    if (model_->unreadable) throw ProfileWriteError("Unable to write to " + path_, path_, "read error");
    std::string content = model_->render();
    std::string error;
    if (!WriteFileAtomic(path_, content, error)) throw ProfileWriteError("Unable to write to " + path_, path_, error);
    model_->load(std::move(content));
}

void WriteProfileString(const std::string& path, std::string_view section, std::string_view key, std::string_view value)
{
    ProfileEditor editor(path);
    editor.write(section, key, value);
    editor.commit();
}
