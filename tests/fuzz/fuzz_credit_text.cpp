// Stored credit texts are read back at run time; a damaged one must give ok false, never a crash
// or an exception, and whatever verifies must be a text that could have been stored.
#include "util/EDcodeUnit.h"
#include "FuzzCheck.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    const CreditText decoded = DecodeCreditText(input);
    if (decoded.ok) {
        FUZZ_REQUIRE(decoded.text.size() <= 255);
        FUZZ_REQUIRE(decoded.text.find('\0') == std::string::npos);
        FUZZ_REQUIRE(DecodeCreditText(EncodeCreditText(decoded.text)).text == decoded.text);
    } else {
        FUZZ_REQUIRE(decoded.text.empty());
    }

    // Every text that can be stored reads back as it was, also with blanks around the stored form.
    if (size <= 255 && input.find('\0') == std::string::npos) {
        const std::string stored = EncodeCreditText(input);
        const CreditText back = DecodeCreditText(" \t" + stored + "\r\n");
        FUZZ_REQUIRE(back.ok && back.text == input);
    }
    return 0;
}
