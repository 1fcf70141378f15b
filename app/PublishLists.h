// The lists a publication from the command line takes: written in the data folder from the update
// record and the saved server table, signed while signing is on, as the window's two buttons
// write them.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where the signing key's passphrase comes from: nullopt when there is none to be had.
using PassphraseSource = std::function<std::optional<std::string>()>;

// The passphrase from LAUNCHER_SIGN_PASSPHRASE, else typed on the terminal without echo (the
// prompt on standard error), else nullopt (no terminal: a script must set the variable).
std::optional<std::string> CommandLinePassphrase();

// Writes PatchList.txt from the update record and List.txt from the server table Config.ini
// keeps, in folder, signed when Config.ini says so. Where the window would refuse or ask first
// (a line or row a launcher misreads, a list that would stop naming what the last one named, a
// server address no game can reach, unsigned lists beside a key the launchers carry), nothing is
// written and each reason is one English line in the result; empty when both lists were written.
std::vector<std::string> WriteListsFromSavedState(const QString& folder, const PassphraseSource& passphrase);
