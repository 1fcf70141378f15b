// HTML character references ("&amp;", "&#x4E00;", "&#20108;") as browsers read them, for the
// notice page's text and its link addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The reference at s[i] ('&'): on success its code point and the index after it. Named references
// need their semicolon in attribute values; the usual legacy ones go without it in text.
bool ReadCharacterReference(std::string_view s, std::size_t i, bool inAttribute, std::uint32_t& cp, std::size_t& next);

// An attribute value with its references decoded.
std::string DecodeCharacterReferences(std::string_view s);
