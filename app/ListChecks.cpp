/*
 * Turns the problems found in list fields, patch lines, addresses and file names into Chinese
 * messages, and checks one server-list field for a control character or the separator. Each
 * wording function switches over its enum. Values without a case fall through to an empty string,
 * and the None values also give an empty string.
 */
#include "ListChecks.h"
#include "Gbk.h"

QString FieldProblemText(FieldProblem problem)
{
    switch (problem) {
    case FieldProblem::Empty: return QStringLiteral("不能为空");
    case FieldProblem::Separator: return QStringLiteral("不能包含字符 |");
    case FieldProblem::ControlByte: return QStringLiteral("不能包含换行符、TAB等控制字符");
    case FieldProblem::NotAPort: return QStringLiteral("必须是1到65535之间的数字");
    case FieldProblem::NotAHost: return QStringLiteral("只能由英文字母、数字、点和减号组成");
    case FieldProblem::Comment: return QStringLiteral("不能以“;”开头（登陆器会把这一行当作注释，其中的服务器不会显示）");
    case FieldProblem::NotAWebAddress: return QStringLiteral("必须是以 http:// 或 https:// 开头的网址（登陆器不打开其他地址）");
    case FieldProblem::AddressBlank: return QStringLiteral("不能包含空格（登陆器不打开含空格的网址，首尾的空格也请删除）");
    case FieldProblem::AddressNoHost: return QStringLiteral("在 http:// 或 https:// 之后缺少主机名，例如 http://www.example.com/");
    case FieldProblem::LineTooLong:
        // %1 becomes kMaxListLine, so the message follows that limit when it changes.
        return QStringLiteral("太长：这一行服务器信息须少于%1字节，登陆器会丢弃更长的行").arg(kMaxListLine);
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; the
    // caller then gets an empty text.
    return {};
}

QString PatchLineProblemText(PatchLineProblem problem)
{
    switch (problem) {
    case PatchLineProblem::None: return {};
    case PatchLineProblem::FieldCount:
        return QStringLiteral("的字段数不是五个（文件类型、目录、文件名称、MD5值、下载地址，以TAB分隔，"
                              "字段内不能有空格）");
    case PatchLineProblem::Type: return QStringLiteral("的文件类型不是0、1或2");
    case PatchLineProblem::Directory:
        return QStringLiteral("的目录不是客户端文件夹内的相对目录（不能含“..”、盘符、绝对路径或Windows保留的名称）");
    case PatchLineProblem::Name: return QStringLiteral("的文件名称不是不带目录的普通文件名");
    case PatchLineProblem::Digest: return QStringLiteral("的MD5值不是32位小写十六进制数字");
    case PatchLineProblem::Address: return QStringLiteral("的下载地址不是http://或https://开头的网址");
    case PatchLineProblem::TooLong: return QStringLiteral("太长（20479字节或以上），登陆器读不到它的内容");
    }
    return {};
}

QString AddressProblemText(AddressProblem problem)
{
    switch (problem) {
    case AddressProblem::None: return {};
    case AddressProblem::Blank: return QStringLiteral("网址中不能有空格（包括全角空格）或控制字符，请删除它们");
    case AddressProblem::Scheme: return QStringLiteral("网址必须以 http:// 或 https:// 开头");
    case AddressProblem::NoHost: return QStringLiteral("http:// 或 https:// 之后缺少主机名");
    }
    return {};
}

QString NameProblemText(NameProblem problem)
{
    switch (problem) {
    case NameProblem::None: return {};
    case NameProblem::Empty: return QStringLiteral("不能为空");
    case NameProblem::Separator: return QStringLiteral("不能包含“/”或“\\”：只写文件名，不带文件夹");
    case NameProblem::Forbidden: return QStringLiteral("不能包含 : ? * < > | \" 这些字符（Windows的文件名中不允许有它们）");
    case NameProblem::Control: return QStringLiteral("不能包含换行符、TAB等控制字符");
    case NameProblem::BrokenText: return QStringLiteral("含有无法识别的字符");
    case NameProblem::OnlyDots: return QStringLiteral("不能只由点和空格组成");
    case NameProblem::TrailingDotOrSpace: return QStringLiteral("不能以点或空格结尾（Windows会去掉它们，变成另一个文件名）");
    case NameProblem::Device:
        return QStringLiteral("是Windows保留的设备名（CON、PRN、AUX、NUL、COM1、LPT1等，带不带扩展名都一样），不能用作文件名");
    case NameProblem::ShortAlias: return QStringLiteral("不能包含“~”后跟数字（这是Windows短文件名的形式）");
    }
    return {};
}

bool HoldsControlCharacter(const QString& text)
{
    // Compares UTF-16 code units, so DEL (7Fh) and the C1 range are not counted. A surrogate half
    // is never below 20h, so characters outside the BMP never match.
    for (const QChar c : text)
        if (c.unicode() < 0x20) return true;
    return false;
}

std::optional<FieldProblem> ServerFieldTextProblem(const QString& text)
{
    // Checked first, so a text with both a line break and a "|" reports ControlByte.
    if (HoldsControlCharacter(text)) return FieldProblem::ControlByte;
    // The bytes decide: a GBK character may end in 7Ch, which the launcher takes as "|".
    if (const auto bytes = ToGbk(text)) {
        if (bytes->find('|') != std::string::npos) return FieldProblem::Separator;
    } else if (text.contains(QLatin1Char('|'))) {
        return FieldProblem::Separator;
    }
    return std::nullopt;
}
