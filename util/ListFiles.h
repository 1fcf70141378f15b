// The two list files the launcher downloads: the plain server list text the tool builds, and the
// rules by which the launcher reads the server list and the update list back.
#pragma once

#include "HUtil32.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A row of the server table.
struct ServerEntry {
    std::string group, name, ip, port, notice, home;
};

// ";服务器分组\t游戏名称\t游戏IP地址\t端口\t公告地址\t网站主页" in GBK (54 bytes).
std::string_view ServerListHeader();

// Header, then one "|"-joined line per entry, lines ended by CR LF, the whole text trimmed.
std::string BuildServerListText(const std::vector<ServerEntry>& entries);

// Splits text into lines at CR LF, LF or CR; a final line break gives no empty last line.
std::vector<std::string_view> SplitLines(std::string_view text);

// The launcher's view of a downloaded list file: its lines joined by CR LF, trimmed, descrambled.
// An odd number of hex digits, or anything that is not a hex digit, gives an empty text.
std::string DescrambleListFile(std::string_view fileContent, std::string_view key);

// Lines this long or longer yield empty fields.
constexpr std::size_t kMaxListLine = 20479;

struct DroppedLine {
    std::size_t lineNumber;  // 1-based, in the plain text
    std::string line;
    std::string reason;
};

struct ServerListReading {
    bool ok = true;
    std::string error;                   // why the reading stopped, when !ok
    std::vector<ServerEntry> servers;    // kept entries, in file order
    std::vector<DroppedLine> dropped;
};

// Reads a downloaded List.txt. A port that is not a decimal integer stops the reading with an error.
ServerListReading ReadServerList(std::string_view fileContent, std::string_view key);

// A line of the update list: type, client directory, file name, MD5 digest, download address.
struct PatchEntry {
    int type = 0;
    std::string dir, name, md5, url;
};

// "0\tData/\tname\tdigest\taddress"
std::string MakePatchEntryLine(int type, std::string_view dir, std::string_view name,
    std::string_view md5, std::string_view url);

struct PatchListReading {
    bool ok = true;
    std::string error;
    std::vector<PatchEntry> entries;     // to apply, in file order
    std::vector<std::size_t> lineNumbers;   // of each entry, 1-based
    std::vector<DroppedLine> dropped;
};

// Reads a downloaded PatchList.txt; entries whose digest is in `applied` are dropped.
// A file type that is not a decimal integer stops the reading with an error.
PatchListReading ReadPatchList(std::string_view fileContent, std::string_view key,
    const std::set<std::string>& applied = {});

// What every launcher accepts of a server row, so that the tool writes only rows the launchers
// read as meant. Any empty field but the last moves the fields after it one place to the left
// (the reader takes a run of "|" as one separator), so all but the home page must be present.
enum class ServerField { Group, Name, Ip, Port, Notice, Home };
enum class FieldProblem {
    Empty,        // missing where the reader needs it
    Separator,    // holds "|"
    ControlByte,  // holds a byte below 20h (a line break ends the line for the reader)
    NotAPort,     // not a decimal number from 1 to 65535
    NotAHost,     // not made of letters, digits, dots and hyphens
    Comment,      // the group starts with ";": the reader takes the whole line for a comment
    NotAWebAddress, // a notice or home page that is neither empty nor an http/https address
    AddressBlank,   // an address holding a space (the launcher opens none)
    AddressNoHost,  // an http or https address with no host after the scheme
    LineTooLong   // the row's line is kMaxListLine bytes or longer: the reader drops it
};
struct ServerEntryProblem {
    ServerField field;
    FieldProblem problem;
};
// lastRow: the entry is the list's last line, whose trailing bytes of 20h or less the whole text's
// trim removes before any launcher reads it.
std::optional<ServerEntryProblem> CheckServerEntry(const ServerEntry& entry, bool lastRow = true);

// A port as the launcher hands it to the game: decimal digits only, 1 to 65535.
std::optional<int> ParsePort(std::string_view text);
// A host name or IPv4 address as the launcher hands it to the game: letters, digits, dots and
// hyphens, 1 to 253 bytes.
bool IsServerHost(std::string_view text);
// A server address as a player's game connects to it: an IPv4 address in dotted decimal (four
// numbers of at most 255) or a host name (labels of letters, digits and hyphens, 1 to 63 bytes,
// no hyphen first or last, joined by dots). IsServerHost lets more through; the tool warns.
bool IsConnectableHost(std::string_view text);

// What is wrong with an address, in the order it is checked: a byte of 20h or less or 7Fh (a
// space, also at either end), a scheme that is not http:// or https:// (any letter case), nothing
// after the scheme or "/" right after it, and with needsHost no host name before a port, path,
// query or fragment.
enum class AddressProblem { None, Blank, Scheme, NoHost };
AddressProblem WebAddressProblem(std::string_view text, bool needsHost);
// An http:// or https:// address with something after it and no blank byte.
bool IsWebAddress(std::string_view text);
// An address a launcher can fetch a list from: a web address with a host name.
bool IsListAddress(std::string_view text);

// What every launcher accepts of a line of the update list.
enum class PatchLineProblem {
    None,
    FieldCount,   // not exactly five fields
    Type,         // not 0, 1 or 2
    Directory,    // not a relative folder inside the client folder (see SafePath.h)
    Name,         // not a plain file name
    Digest,       // not 32 lower-case hex digits
    Address,      // not an http or https address
    TooLong       // 20,479 bytes or more: the reader sees empty fields
};
// Empty lines and comment lines (";" first) have no problem.
PatchLineProblem CheckPatchListLine(std::string_view line);
// The same rules for an entry already read (field count aside); texts are GBK.
PatchLineProblem CheckPatchEntry(const PatchEntry& entry);
