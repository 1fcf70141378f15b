// Why a file could not be read or written, in the words the tool speaks to the user.
#pragma once

#include <QString>
#include <string_view>

// The reason as util/ or the system gives it (a system error text, or one of util/'s own) in
// Chinese. An error the tool has no words for is named by its number ("未知错误（代码 N）"), and a
// text it does not know at all is "未知错误": no system text in another language reaches the user.
QString ReasonText(std::string_view reason);
QString UnknownReason(long long code);
