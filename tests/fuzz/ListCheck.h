// Checks shared by the two list targets.
#pragma once

#include "util/HUtil32.h"
#include "util/ListFiles.h"
#include "FuzzCheck.h"

#include <string>
#include <string_view>
#include <vector>

// Scrambling is undone exactly, and a downloaded file holding the scrambled text with surrounding
// blanks and a final line break descrambles to the same plain text.
inline void CheckScrambleRoundTrip(std::string_view plain, std::string_view key)
{
    const std::string hex = ScrambleText(plain, key);
    FUZZ_REQUIRE(hex.size() == plain.size() * 2);
    FUZZ_REQUIRE(hex.find_first_not_of("0123456789ABCDEF") == std::string::npos);
    const auto back = DescrambleText(hex, key);
    FUZZ_REQUIRE(back.has_value() && *back == plain);
    FUZZ_REQUIRE(DescrambleListFile(" " + hex + "\r\n\n", key) == plain);
}

inline bool HoldsAny(std::string_view text, std::string_view bytes)
{
    return text.find_first_of(bytes) != std::string_view::npos;
}

// The lines a reader has to account for: every line but empty ones and comments.
inline std::size_t CountedLines(std::string_view plain)
{
    std::size_t n = 0;
    for (auto line : SplitLines(plain))
        if (!line.empty() && line[0] != ';') ++n;
    return n;
}

// Dropped lines are reported once each, in order, as they stand in the plain text.
inline void CheckDropped(const std::vector<DroppedLine>& dropped, std::string_view plain)
{
    const auto lines = SplitLines(plain);
    std::size_t previous = 0;
    for (const DroppedLine& d : dropped) {
        FUZZ_REQUIRE(d.lineNumber > previous && d.lineNumber <= lines.size());
        FUZZ_REQUIRE(d.line == lines[d.lineNumber - 1]);
        FUZZ_REQUIRE(!d.reason.empty());
        previous = d.lineNumber;
    }
}
