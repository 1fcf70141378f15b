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
    case FieldProblem::LineTooLong:
        return QStringLiteral("太长：这一行服务器信息须少于%1字节，登陆器会丢弃更长的行").arg(kMaxListLine);
    }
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

bool HoldsControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20) return true;
    return false;
}

std::optional<FieldProblem> ServerFieldTextProblem(const QString& text)
{
    if (HoldsControlCharacter(text)) return FieldProblem::ControlByte;
    // The bytes decide: a GBK character may end in 7Ch, which the launcher takes as "|".
    if (const auto bytes = ToGbk(text)) {
        if (bytes->find('|') != std::string::npos) return FieldProblem::Separator;
    } else if (text.contains(QLatin1Char('|'))) {
        return FieldProblem::Separator;
    }
    return std::nullopt;
}
