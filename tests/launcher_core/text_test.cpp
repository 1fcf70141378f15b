// Texts from outside as the launcher shows them.
#include "Text.h"

#include <gtest/gtest.h>

TEST(PlainText, EscapesWhatCouldDriveATerminalOrReorderALine)
{
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"plain text 1.2.3.4:7000", "plain text 1.2.3.4:7000"},
        {"\xe4\xb8\x80\xe5\x8c\xba", "\xe4\xb8\x80\xe5\x8c\xba"},                 // CJK stays
        {"a\x1b[2Jb", "a\\x1b[2Jb"},                                              // CSI
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},                               // OSC with BEL
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m", "c1 \\u009b31m"},                                   // C1 CSI
        {"evil\xe2\x80\xae" "exe.txt", "evil\\u202e" "exe.txt"},                 // right-to-left override
        {"\xe2\x81\xa6isolate\xe2\x81\xa9", "\\u2066isolate\\u2069"},
        {"broken \xff\xfe utf8", "broken \\xff\\xfe utf8"},
        {"back\\slash", "back\\slash"},
        {"a\xe2\x80\xa8" "error: forged", "a\\u2028error: forged"},             // line separator
        {"a\xe2\x80\xa9" "b", "a\\u2029b"},                                     // paragraph separator
        {"zero\xe2\x80\x8bwidth", "zero\\u200bwidth"},
        {"\xef\xbb\xbf" "bom", "\\ufeffbom"},
        {"mark\xe2\x80\x8f" "x\xd8\x9c", "mark\\u200fx\\u061c"},            // right-to-left and Arabic letter marks
        {"zero\xe2\x80\x8d" "joiner", "zero\xe2\x80\x8d" "joiner"},           // a joiner shapes text: it stays
    };
    for (const Row& r : rows) EXPECT_EQ(PlainText(r.in), r.out) << r.in;
}

TEST(GbkText, ConvertsToUtf8AndTellsWhatIsNotGbk)
{
    EXPECT_EQ(GbkToUtf8("\xb4\xab\xc6\xe6 ok"), "\xe4\xbc\xa0\xe5\xa5\x87 ok");       // 传奇
    EXPECT_EQ(GbkToUtf8Exact("\xb4\xab"), "\xe4\xbc\xa0");
    EXPECT_FALSE(GbkToUtf8Exact("\xb4"));          // a lead byte alone
    EXPECT_FALSE(GbkToUtf8Exact("a\xff" "b"));
    EXPECT_EQ(GbkToUtf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(ShownGbk("\xb4\xab\x1b[31m"), "\xe4\xbc\xa0\\x1b[31m");
}
