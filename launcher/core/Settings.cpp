/*
 * Reads the settings record from the end of a launcher file and turns it into LauncherSettings,
 * and formats those settings as text. ReadLauncherSettings seeks to the file's end, reads exactly
 * the last kLauncherRecordSize bytes, and hands them to RecordFromFileTail. Each failure fills
 * problem and leaves present false. SettingsText takes the result and writes one line per text.
 */
#include "Settings.h"

#include "ClientFolder.h"
#include "Text.h"
#include "util/HUtil32.h"

#include <fstream>

namespace {

// Copies a fixed-size record field out as a string of its stored bytes, still GBK.
template <std::size_t N>
std::string Bytes(const ShortText<N>& text)
{
    return text.text();
}

} // namespace

LauncherSettings ReadLauncherSettings(const std::string& launcherPath)
{
    LauncherSettings settings;
    std::ifstream file(FsPath(launcherPath), std::ios::binary);
    if (!file) {
        settings.problem = "cannot read " + launcherPath;
        return settings;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // A file smaller than one record cannot hold one, so it is refused before any seek backwards
    // could go below zero.
    if (size < static_cast<std::streamoff>(kLauncherRecordSize)) {
        settings.problem = launcherPath + " is shorter than a settings record";
        return settings;
    }
    std::string tail(kLauncherRecordSize, '\0');
    // The record is always the file's last bytes: for example, a 100,000-byte file is read from
    // byte 100,000 - kLauncherRecordSize.
    file.seekg(size - static_cast<std::streamoff>(kLauncherRecordSize));
    if (!file.read(tail.data(), static_cast<std::streamsize>(tail.size()))) {
        settings.problem = "cannot read the end of " + launcherPath;
        return settings;
    }
    const auto record = RecordFromFileTail(tail);
    if (!record) {
        settings.problem = "cannot read the end of " + launcherPath;
        return settings;
    }
    // A zero-length server list address is how a file without settings appended shows itself.
    if (record->GameListURL.length == 0) {
        settings.problem = launcherPath + " carries no settings record";
        return settings;
    }
    settings.present = true;
    settings.gameListUrl = Bytes(record->GameListURL);
    settings.patchListUrl = Bytes(record->PatchListURL);
    settings.lnkName = Bytes(record->LnkName);
    settings.clientFileName = Bytes(record->ClientFileName);
    settings.clientLocalFileName = Bytes(record->ClientLocalFileName);
    return settings;
}

std::string SettingsText(const LauncherSettings& settings)
{
    std::string text;
    const auto line = [&text](const char* name, const std::string& value) {
        // Values are stored as GBK and converted for display here; names are written as given.
        text.append(name).append("=").append(ShownGbk(value)).append("\n");
    };
    line("LnkName", settings.lnkName);
    line("GameListURL", settings.gameListUrl);
    line("PatchListURL", settings.patchListUrl);
    line("ClientFileName", settings.clientFileName);
    line("ClientLocalFileName", settings.clientLocalFileName);
    return text;
}
