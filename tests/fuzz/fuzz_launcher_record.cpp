// A launcher reads its settings record from the end of its own file, which anyone may have
// altered. The record is taken byte for byte, and every short text is read by its length byte,
// which may claim more than the field holds.
//
// Input: the file's bytes. An input shorter than a record is also read as the record area of a
// file whose record it does not fill, so short inputs reach every field.
#include "util/HUtil32.h"
#include "FuzzCheck.h"

#include <cstring>
#include <string>

namespace {

template <std::size_t N>
void CheckShortText(const ShortText<N>& field)
{
    const std::string text = field.text();
    FUZZ_REQUIRE(text.size() == (field.length <= N ? field.length : N));
    FUZZ_REQUIRE(std::memcmp(text.data(), field.bytes, text.size()) == 0);
}

// A text cut to its field as the tool writes it.
std::string Written(const std::string& text, std::size_t width)
{
    return std::string(TrimText(text).substr(0, 255).substr(0, width));
}

void CheckRecordOf(std::string_view file)
{
    const auto record = RecordFromFileTail(file);
    FUZZ_REQUIRE(record.has_value() == (file.size() >= kLauncherRecordSize));
    if (!record) return;
    FUZZ_REQUIRE(RecordBytes(*record) == file.substr(file.size() - kLauncherRecordSize));

    CheckShortText(record->GameListURL);
    CheckShortText(record->PatchListURL);
    CheckShortText(record->MonitorListURL);
    CheckShortText(record->SpareText);
    CheckShortText(record->LnkName);
    CheckShortText(record->ClientFileName);
    CheckShortText(record->ClientLocalFileName);

    // What the launcher read, written again by the tool, reads back as the tool cut it.
    const std::string lnk = record->LnkName.text();
    const std::string game = record->GameListURL.text();
    const std::string patch = record->PatchListURL.text();
    const std::string client = record->ClientFileName.text();
    const std::string local = record->ClientLocalFileName.text();
    const TLauncherRecord rewritten = MakeLauncherRecord(lnk, game, patch, client, local);
    std::string again = std::string(file.substr(0, file.size() - kLauncherRecordSize));
    again.append(RecordBytes(rewritten));
    const auto reread = RecordFromFileTail(again);
    FUZZ_REQUIRE(reread.has_value());
    FUZZ_REQUIRE(reread->LnkName.text() == Written(lnk, kShortNameWidth));
    FUZZ_REQUIRE(reread->GameListURL.text() == Written(game, kAddressWidth));
    FUZZ_REQUIRE(reread->PatchListURL.text() == Written(patch, kAddressWidth));
    FUZZ_REQUIRE(reread->ClientFileName.text() == Written(client, kShortNameWidth));
    FUZZ_REQUIRE(reread->ClientLocalFileName.text() == Written(local, kShortNameWidth));
    FUZZ_REQUIRE(reread->MonitorListURL.length == 0 && reread->SpareText.length == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckRecordOf(input);
    if (size < kLauncherRecordSize) {
        // A few bytes of program before the record, and the record's unfilled rest zero.
        std::string file("MZ\x90\x00", 4);
        file.append(input);
        file.resize(4 + kLauncherRecordSize, '\0');
        CheckRecordOf(file);
    }
    return 0;
}
