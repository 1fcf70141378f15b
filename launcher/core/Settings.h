// The settings record the configurator appends to the end of a launcher file, as the launcher
// reads it back from its own file.
#pragma once

#include <string>

struct LauncherSettings {
    bool present = false;
    std::string problem;             // why there are no settings, when !present (UTF-8)
    // The texts as the record holds them: GBK bytes.
    std::string lnkName, gameListUrl, patchListUrl, clientFileName, clientLocalFileName;
};

// Reads only the last 50,549 bytes of the file (path in UTF-8). A shorter file, or a record whose
// first byte (the length of the server list address) is 0, gives settings that are not present.
LauncherSettings ReadLauncherSettings(const std::string& launcherPath);

// The five texts as "Name=value" lines, values in UTF-8 and plain.
std::string SettingsText(const LauncherSettings& settings);
