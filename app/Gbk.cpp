#include "Gbk.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// Qt for Windows carries no ICU, so "GBK" is not among its converters there: Windows' own code
// page 936 (GBK) does the work. A character outside it is an error, never a silent '?'.
constexpr UINT kGbkCodePage = 936;

std::optional<std::string> EncodeRun(QStringView text)
{
    if (text.isEmpty()) return std::string();
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int n = static_cast<int>(text.size());
    BOOL usedDefault = FALSE;
    const int size = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide, n, nullptr, 0, nullptr, &usedDefault);
    if (size <= 0 || usedDefault) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide, n, out.data(), size, nullptr, &usedDefault);
    if (usedDefault) return std::nullopt;
    return out;
}

// Decodes with the code page; nullopt when any byte sequence is not GBK.
std::optional<QString> DecodeStrict(std::string_view bytes)
{
    if (bytes.empty()) return QString();
    const int n = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, bytes.data(), n, nullptr, 0);
    if (size <= 0) return std::nullopt;
    QString text(size, Qt::Uninitialized);
    MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, bytes.data(), n,
                        reinterpret_cast<wchar_t*>(text.data()), size);
    return text;
}

// Decodes what the strict decode refused, character by character, so that what is not GBK shows
// as U+FFFD as on every other platform: the code page on its own would put its default character
// '?' there, which is a real character and hides the damage. The marks follow the GBK decoder of
// the other platforms: a lead byte whose next byte cannot trail it is one U+FFFD and the next
// byte is read again; a pair the code page does not know is one U+FFFD; a lead byte cut off at
// the end is one U+FFFD.
QString DecodeLenient(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    const auto decode = [](const char* at, int n, DWORD flags, wchar_t& out) {
        return MultiByteToWideChar(kGbkCodePage, flags, at, n, &out, 1) == 1;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        wchar_t out = 0;
        if (c < 0x80) {
            text += QChar(c);
            ++i;
        } else if (c == 0x80 || c == 0xFF) {
            // Single bytes of the code page (0x80 is the euro sign, 0xFF a private-use character).
            text += decode(bytes.data() + i, 1, 0, out) ? QChar(out) : QChar(QChar::ReplacementCharacter);
            ++i;
        } else if (i + 1 < bytes.size()) {
            const auto t = static_cast<unsigned char>(bytes[i + 1]);
            const bool trail = t >= 0x40 && t <= 0xFE && t != 0x7F;
            if (trail && decode(bytes.data() + i, 2, MB_ERR_INVALID_CHARS, out)) text += QChar(out);
            else text += QChar(QChar::ReplacementCharacter);
            i += trail ? 2 : 1;
        } else {
            text += QChar(QChar::ReplacementCharacter);
            ++i;
        }
    }
    return text;
}
#else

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
#endif

} // namespace

std::optional<std::string> ToGbk(const QString& text)
{
    // ASCII is the same in GBK: runs of it are copied, and only the runs between them go through
    // the converter. Lists and settings are mostly ASCII, so this is most of the work saved.
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    const QChar* const data = text.constData();
    const qsizetype n = text.size();
#ifndef _WIN32
    std::optional<QStringEncoder> encoder;  // made on the first character outside ASCII
#endif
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
#ifdef _WIN32
        auto wide = EncodeRun(QStringView(text).mid(wideStart, i - wideStart));
#else
        if (!encoder) encoder.emplace("GBK", QStringConverter::Flag::Stateless);
        auto wide = EncodeWithCodePage(*encoder, QStringView(text).mid(wideStart, i - wideStart));
#endif
        if (!wide) return std::nullopt;
        out += *wide;
    }
    return out;
}

QString FromGbk(std::string_view bytes, bool* valid)
{
#ifdef _WIN32
    if (auto strict = DecodeStrict(bytes)) {
        if (valid) *valid = true;
        return *strict;
    }
    if (valid) *valid = false;
    return DecodeLenient(bytes);
#else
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
#endif
}

bool LooksLikeUtf8(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) return true;
    bool gbk = true;
    FromGbk(bytes, &gbk);
    if (gbk) return false;
    bool utf8 = true;
    FromUtf8(bytes, &utf8);
    return utf8;
}

QString FromUtf8(std::string_view bytes, bool* valid)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (valid) *valid = !decoder.hasError();
    return text;
}

std::string NativePath(const QString& path)
{
#ifdef _WIN32
    // util/ takes UTF-8 paths on Windows and hands them to the system's wide functions.
    return path.toUtf8().toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

QString FromNativePath(const std::string& path)
{
#ifdef _WIN32
    return QString::fromStdString(path);
#else
    return QFile::decodeName(QByteArray::fromStdString(path));
#endif
}
