/*
 * Turns Config.ini's server table and the patch text into the scrambled list files, and signs and
 * writes them. RowNumbers decides which numbered rows SavedServerEntries reads. CheckKeyPair
 * compares a key with the public key file and with the id recorded in Config.ini. WriteSignedList
 * picks the next sequence number, signs, then writes the sequence state, the list and the
 * signature file in that order.
 */
#include "ListWriting.h"

#include "DataFolder.h"
#include "Gbk.h"

#include "util/FileIo.h"
#include "util/HUtil32.h"
#include "util/ListSignature.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The numbers N from 1 to count for which the section holds one of the keys stem + N (N decimal
// without leading zero, the stem in any letter case), in increasing order.
std::vector<qint64> PresentNumbers(const std::vector<std::string>& keys, std::initializer_list<const char*> stems,
    qint64 count)
{
    std::vector<qint64> numbers;
    for (const std::string& key : keys) {
        for (const char* stem : stems) {
            const std::size_t length = std::strlen(stem);
            // At most ten characters may follow the stem, so the number is at most 9999999999 and
            // std::stoll cannot overflow. At least one must follow, so digits below is never
            // empty.
            if (key.size() <= length || key.size() > length + 10) continue;
            if (!std::equal(stem, stem + length, key.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                }))
                continue;
            const std::string_view digits = std::string_view(key).substr(length);
            // A leading zero rejects both "0" and forms like "ServerName01", so each number has
            // only one spelling.
            if (digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
            const qint64 n = std::stoll(std::string(digits));
            if (n <= count) numbers.push_back(n);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    // One row has up to six keys with the same number, and sorting then removing duplicates leaves
    // each number once. Example: ServerName1, ServerIP1 and serverport3 with a count of 5 give 1
    // and 3.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

} // namespace

std::vector<qint64> RowNumbers(const ProfileReader& ini, const char* countKey, const std::vector<std::string>& keys,
    std::initializer_list<const char*> stems)
{
    const qint64 count = std::max(0, ini.readInt(kServerListSection, countKey, 0));
    std::vector<qint64> present = PresentNumbers(keys, stems, count);
    if (present.empty()) return present;
    const qint64 highest = present.back();
    const qint64 missing = highest - static_cast<qint64>(present.size());
    // Example: 1 and 3 present with three keys gives missing 1, which is not more than 3, so rows
    // 1, 2 and 3 are loaded. 2000000000 present alone with six keys gives missing 1999999999, so
    // only that row is loaded.
    if (missing > static_cast<qint64>(keys.size())) return present;
    std::vector<qint64> all(static_cast<std::size_t>(highest));
    for (qint64 n = 1; n <= highest; ++n) all[static_cast<std::size_t>(n - 1)] = n;
    return all;
}

std::vector<ServerEntry> SavedServerEntries(const ProfileReader& ini)
{
    const std::vector<std::string> keys = ini.keys(kServerListSection);
    std::vector<ServerEntry> entries;
    for (const qint64 n : RowNumbers(ini, "ListCount", keys,
             {kServerFieldKeys[0], kServerFieldKeys[1], kServerFieldKeys[2], kServerFieldKeys[3], kServerFieldKeys[4],
                 kServerFieldKeys[5]})) {
        ServerEntry& entry = entries.emplace_back();
        // The pointers follow the order of kServerFieldKeys, so field c of the entry is read from
        // key stem c plus the row number.
        std::string* fields[kServerFieldCount] = {&entry.group, &entry.name, &entry.ip, &entry.port, &entry.notice, &entry.home};
        for (int c = 0; c < kServerFieldCount; ++c)
            *fields[c] = ini.readString(kServerListSection, kServerFieldKeys[c] + std::to_string(n));
    }
    return entries;
}

std::string PatchListFileBytes(std::string_view plainText)
{
    std::string file = ScrambleText(plainText, ListKey());
    if (!file.empty()) file += "\r\n";
    return file;
}

std::string ServerListFileBytes(const std::vector<ServerEntry>& entries)
{
    return ScrambleText(BuildServerListText(entries), ListKey()) + "\r\n";
}

std::string RecordedKeyId(const QString& folder)
{
    return ProfileReader(NativePath(folder + QString::fromLatin1(kSettingsName))).readString(kKeyIdSection, kKeyIdKey);
}

KeyPairFault CheckKeyPair(const OperatorKey& key, const QString& folder, std::string& error)
{
    const std::string publicPath = NativePath(folder + QString::fromLatin1(kPublicKeyName));
    const std::string point = key.publicPoint();
    // The public file is what a restored backup is checked against: both files must be one pair.
    if (FileExists(publicPath)) {
        KeyProblem problem;
        const auto published = ReadPublicPoint(publicPath, problem, error);
        if (!published) return KeyPairFault::PublicUnreadable;
        if (*published != point) return KeyPairFault::NotAPair;
    }
    const std::string recorded = RecordedKeyId(folder);
    // The recorded id is compared as the hex text of the public point; an empty record skips this
    // check.
    if (!recorded.empty() && recorded != ByteToHexText(point)) return KeyPairFault::NotTheLaunchersKey;
    // Tested only after the id check, so a key that is not the launchers' key never gets its
    // public file written.
    if (!FileExists(publicPath)) {
        // The public file was lost: the private key still knows its public half.
        const std::string pem = key.publicPem(error);
        if (pem.empty() || !WriteFileAtomic(publicPath, pem, error)) return KeyPairFault::PublicNotWritten;
    }
    return KeyPairFault::None;
}

std::optional<WriteFault> WriteSignedList(const OperatorKey& key, const QString& folder, const QString& path,
    const std::string& content)
{
    const QString sigPath = RealFile(path) + QStringLiteral(".sig");
    const QString sequencePath = folder + QString::fromLatin1(kSequenceName);
    std::uint64_t last = 0;
    if (const auto text = ReadWholeFile(NativePath(sequencePath))) last = ParseSequenceState(*text).value_or(0);
    if (const auto text = ReadWholeFile(NativePath(sigPath)))
        if (const auto previous = ParseSignatureFile(*text)) last = std::max(last, previous->sequence);
    const auto now = static_cast<std::uint64_t>(QDateTime::currentSecsSinceEpoch());
    ListSignature signature;
    signature.name = QFileInfo(path).fileName().toStdString();
    signature.sequence = NextSequence(now, last);
    signature.signature = key.sign(SignedPrefix(signature.name, signature.sequence), content);
    // Returns before any write, so nothing on disk changes when signing fails.
    if (signature.signature.empty()) return WriteFault{path, "signing failed inside the crypto library", true};
    const std::pair<QString, std::string> writes[] = {
        {sequencePath, SequenceStateText(signature.sequence)},
        {path, content},
        {sigPath, SignatureFileText(signature)},
    };
    for (const auto& [to, bytes] : writes) {
        std::string error;
        // Stops at the first failed write. Files written before it stay, so a failed list write
        // still leaves the sequence state advanced.
        if (!WriteFileAtomic(NativePath(to), bytes, error)) return WriteFault{to, error};
    }
    return std::nullopt;
}

QString RealFile(const QString& path)
{
    return FromNativePath(FinalPath(NativePath(path)));
}
