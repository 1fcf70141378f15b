#include "Gbk.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <optional>

namespace {

// The code page converter, for text that holds characters outside ASCII.
std::optional<std::string> EncodeWithCodePage(QStringEncoder& encoder, QStringView text)
{
    if (!encoder.isValid()) return std::nullopt;
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) return std::nullopt;
    // Characters outside the code page come back as '?' on some back ends without an error flag.
    // Every '?' of the text gives one in the bytes, so bytes without any need no counting.
    if (bytes.contains('?') && bytes.count('?') != text.count(QLatin1Char('?'))) return std::nullopt;
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

std::optional<std::string> ToGbk(const QString& text)
{
    // ASCII is the same in GBK: runs of it are copied, and only the runs between them go through
    // the converter. Lists and settings are mostly ASCII, so this is most of the work saved.
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    const QChar* const data = text.constData();
    const qsizetype n = text.size();
    std::optional<QStringEncoder> encoder;  // made on the first character outside ASCII
    qsizetype i = 0;
    while (i < n) {
        const qsizetype start = i;
        while (i < n && data[i].unicode() < 0x80) ++i;
        for (qsizetype k = start; k < i; ++k) out.push_back(static_cast<char>(data[k].unicode()));
        if (i == n) break;
        const qsizetype wideStart = i;
        while (i < n && data[i].unicode() >= 0x80) ++i;
        // A surrogate pair or a lone surrogate stays whole inside the run, so the converter
        // judges it as one character.
        if (!encoder) encoder.emplace("GBK", QStringConverter::Flag::Stateless);
        auto wide = EncodeWithCodePage(*encoder, QStringView(text).mid(wideStart, i - wideStart));
        if (!wide) return std::nullopt;
        out += *wide;
    }
    return out;
}

QString FromGbk(std::string_view bytes, bool* valid)
{
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) {
        // A lead byte cut off at the end is dropped by the decoder: show that something is there.
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            i += (c >= 0x81 && c <= 0xFE) ? 2 : 1;
        }
        if (i > bytes.size()) text += QChar(QChar::ReplacementCharacter);
    }
    if (valid) *valid = !decoder.hasError();
    return text;
}

std::string NativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString FromNative(std::string_view text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}
