// "launcher-configurator check": the live server checked against the saved list addresses, one
// line per finding. The window's "检查服务器" runs the same check with the same settings.
#pragma once

#include "release/Check.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <ostream>

// The check's settings from the data folder: the list addresses and "签名更新列表" from
// Config.ini, the public key beside it, the sequences of the signatures beside the lists the
// tool last wrote. nullopt with a reason (English) when Config.ini cannot be read.
std::optional<CheckSettings> LoadCheckSettings(const QString& dataFolder, std::string& problem);

// The --help text.
extern const char kCheckUsage[];

// args: what follows "check". Exit status 0 when all is well, 1 when faults were found, 2 for
// arguments it does not take.
int RunCheckCommand(const QStringList& args, std::ostream& out, std::ostream& err);
