// A list's signature file arrives from the web server beside the list, and the key block comes
// from the end of the launcher's own file. Whatever they hold, what is accepted must be exactly
// what the tool writes.
#include "util/ListSignature.h"
#include "FuzzCheck.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto signature = ParseSignatureFile(input)) {
        FUZZ_REQUIRE(input.size() <= kMaxSignatureFileSize);
        FUZZ_REQUIRE(!signature->name.empty() && signature->signature.size() == kRawSignatureSize);
        for (char c : signature->name) FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        const auto again = ParseSignatureFile(SignatureFileText(*signature));
        FUZZ_REQUIRE(again && again->name == signature->name && again->sequence == signature->sequence
            && again->signature == signature->signature);
    }

    if (const auto sequence = ParseSequenceState(input)) FUZZ_REQUIRE(ParseSequenceState(SequenceStateText(*sequence)) == sequence);

    TLauncherRecord record{};
    std::memcpy(record.ExtraText, data, size < sizeof(record.ExtraText) ? size : sizeof(record.ExtraText));
    const KeyBlock block = ReadKeyBlock(record);
    if (block.state == KeyBlockState::Present) {
        // Only the one canonical block is read as a key: written back, it gives the same bytes.
        TLauncherRecord written{};
        FUZZ_REQUIRE(PutKeyBlock(written, block.point));
        FUZZ_REQUIRE(std::memcmp(written.ExtraText, record.ExtraText, sizeof(record.ExtraText)) == 0);
    } else if (block.state == KeyBlockState::Absent) {
        for (unsigned char b : record.ExtraText) FUZZ_REQUIRE(b == 0);
    }
    return 0;
}
