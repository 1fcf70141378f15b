#include "Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

std::optional<std::string> ToGbk(const QString& text)
{
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    if (!encoder.isValid()) return std::nullopt;
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) return std::nullopt;
    // Characters outside the code page come back as '?' on some back ends without an error flag.
    // Every '?' of the text gives one in the bytes, so bytes without any need no counting.
    if (bytes.contains('?') && bytes.count('?') != text.count(QLatin1Char('?'))) return std::nullopt;
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString FromGbk(std::string_view bytes)
{
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}
