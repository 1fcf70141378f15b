// Writing the two lists the launchers fetch, as the window's buttons and the publish command both
// do it: the saved server table and the update record turned into List.txt and PatchList.txt, and
// a signature beside each while signing is on.
#pragma once

#include "OperatorKey.h"

#include "util/ListFiles.h"
#include "util/Profile.h"

#include <QString>
#include <QtGlobal>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// Config.ini's section of the server table, and the key stems of a row's six fields in column
// order (group, name, address, port, notice, home page), each followed by the row's number.
inline constexpr char kServerListSection[] = "ServerList";
inline constexpr int kServerFieldCount = 6;
inline constexpr const char* kServerFieldKeys[kServerFieldCount] = {
    "ServerArray", "ServerName", "ServerIP", "ServerPort", "ServerNoticeURL", "ServerHomeURL",
};
// Config.ini's record of the key the launchers generated here carry (its public point in hex).
inline constexpr char kKeyIdSection[] = "LoginInfo";
inline constexpr char kKeyIdKey[] = "SignKeyId";

// The numbers of the rows to load for a count read from a file people edit by hand. A count that
// is not a number or is negative reads as 0. Loading must cost time and memory in proportion to
// the file, whatever the count says:
// - every number up to the highest one present makes a row, so a key removed by hand gives an
//   empty text and the entries after it keep their places;
// - but the empty rows made for missing numbers may not outnumber the keys of the section. When
//   they would (a count of two thousand million with one key near it), only the numbers present
//   make rows, in order: nothing the file holds is lost, and nothing it does not hold is made up.
std::vector<qint64> RowNumbers(const ProfileReader& ini, const char* countKey, const std::vector<std::string>& keys,
    std::initializer_list<const char*> stems);

// The server table as Config.ini keeps it, every field as its bytes there (GBK).
std::vector<ServerEntry> SavedServerEntries(const ProfileReader& ini);

// The files' bytes: the plain text scrambled, with CR LF after it unless it is empty.
std::string PatchListFileBytes(std::string_view plainText);
std::string ServerListFileBytes(const std::vector<ServerEntry>& entries);

// The key id Config.ini in folder records ("" when none).
std::string RecordedKeyId(const QString& folder);

// Why a key loaded from the data folder must not sign: its public file unreadable, the two files
// not one pair, or another key than the one the launchers generated here carry. A missing public
// file is written from the private key (the launchers' key is known from it).
enum class KeyPairFault { None, PublicUnreadable, NotAPair, NotTheLaunchersKey, PublicNotWritten };
KeyPairFault CheckKeyPair(const OperatorKey& key, const QString& folder, std::string& error);

// A file that could not be written, and why (as ReasonText words it).
struct WriteFault {
    QString path;
    std::string error;
    bool signing = false;   // the signature could not be made: nothing was written
};

// Signs content as the list file path and writes, each whole: the sequence state in folder first
// (so that no number is ever used twice), then the list, then "<path>.sig" (path's final target
// when it is a link). The sequence grows with every publication, even when the clock went back,
// and never falls below the signature already beside the list.
std::optional<WriteFault> WriteSignedList(const OperatorKey& key, const QString& folder, const QString& path,
    const std::string& content);

// The file a write to path lands in: a symbolic link's final target, else path itself, as the
// write itself finds it (Windows resolves links Qt does not see under Wine).
QString RealFile(const QString& path);
