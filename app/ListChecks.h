// What the tool says when a list would not read back in the players' launchers as meant. The rules
// themselves are util/ListFiles' (the launcher uses the same ones); this is only their wording.
#pragma once

#include "util/ListFiles.h"
#include "util/SafePath.h"

#include <QString>

// "不能为空", "不能包含字符 |", ... for a field of a server row.
QString FieldProblemText(FieldProblem problem);

// What is wrong with an address ("网址必须以 http:// 或 https:// 开头", ...).
QString AddressProblemText(AddressProblem problem);

// Why a text cannot be a file name ("不能包含“/”或“\”...", "是Windows保留的设备名...").
QString NameProblemText(NameProblem problem);

// "的MD5值不是32位小写十六进制数字", ... following "第N行".
QString PatchLineProblemText(PatchLineProblem problem);

// What a one-line field of a list may not hold, whatever its position: the server list's
// separator "|" (also as the second byte of a GBK character) and bytes below 20h.
// Returns the problem, or nullopt when the text may go into a field.
std::optional<FieldProblem> ServerFieldTextProblem(const QString& text);

// True when text holds a character below 20h (a line break, TAB or other control character).
bool HoldsControlCharacter(const QString& text);
