// Why a file could not be read or written, in the words the tool speaks to the user.
#pragma once

#include <QString>
#include <string_view>

// The reason as util/ or the system gives it (a system error text, or one of util/'s own) in
// Chinese; a text it does not know is shown as it stands.
QString ReasonText(std::string_view reason);
