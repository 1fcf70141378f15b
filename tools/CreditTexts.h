// The about panel's six credit texts, generated at build time from tools/credits.txt: product name,
// version, update date, author, web site, forum site.
#pragma once

// Stored (enciphered) forms, as the main window decodes them at start.
extern const char* const kStoredCreditTexts[6];
// The same values in plain GBK bytes, for checking the decoding.
extern const char* const kPlainCreditTexts[6];
