// Text as the launcher shows it. The record and the lists hold GBK bytes; the core works in UTF-8
// and hands the front ends UTF-8 only. Everything that came from outside passes PlainText before
// it reaches a report line or a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// GBK (Windows code page 936) to UTF-8; a byte sequence that is not GBK becomes U+FFFD.
std::string GbkToUtf8(std::string_view gbk);
// The same, or nullopt when any byte sequence is not GBK (for names that must mean one file).
std::optional<std::string> GbkToUtf8Exact(std::string_view gbk);

bool IsValidUtf8(std::string_view text);

// Appends code point cp as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t cp);
// The code point at text[i] and its length in bytes; length 0 for an invalid sequence (an
// overlong form, a surrogate, past U+10FFFF or cut short).
std::uint32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t& length);

// UTF-8 text made safe to print and to show: control bytes (below 20h), DEL, C1 controls
// (U+0080-U+009F), bidirectional marks, overrides and isolates (U+202A-U+202E, U+2066-U+2069,
// U+200E, U+200F, U+061C), the line and paragraph separators (U+2028, U+2029), the zero-width space
// (U+200B), the byte-order mark (U+FEFF) and invalid UTF-8 are written as visible escapes ("\x1b",
// "\u202e"), so no terminal sequence, reordering or forged line reaches a console or a label. A
// backslash stays as it is.
std::string PlainText(std::string_view utf8);

// GBK text from outside, converted and made plain: what a report line shows of a list field.
std::string ShownGbk(std::string_view gbk);

// ASCII letters compared without regard to case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);
