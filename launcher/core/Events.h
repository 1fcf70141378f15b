// What happens during the start, as the core tells it: a kind and its data. Headless mode prints
// each event's line as it stands (the scripting interface); the windows render the event in the
// player's language (Messages.h) and keep the line for support.
#pragma once

#include <cstdint>
#include <string>

// The step an event belongs to; a window runs a failed step again.
enum class LauncherStep { None, Shortcut, ServerList, PatchList, Update, Repair };

// Why a step failed, as the player is told it.
enum class Problem {
    None,
    Resolve,         // the server's name is not known
    Connect,         // no connection to the server
    TimedOut,        // the server does not answer, or no whole answer in time
    Stalled,         // the download brings (almost) nothing
    HttpStatus,      // the server answered with an error status
    TooLarge,        // the response is larger than allowed
    CutShort,        // the response ended before its end
    Tls,             // the secure connection failed (certificate)
    Redirect,        // a redirect that is not followed
    Cancelled,       // the player cancelled
    BadAddress,      // the address in the launcher or the list is not http or https
    DigestMismatch,  // the download differs from what the list says
    DiskFull,
    NoPermission,
    InUse,           // a file is held by another program
    PathRefused,     // the list names a path the launcher does not write
    NotSigned,       // the list is not signed by the launcher's operator
    ListUnreadable,  // the list could not be read
    BadArchive,      // an archive that cannot be unpacked
    NoSource,        // a damaged file whose entry the update list no longer holds
    Other
};

enum class EventKind {
    Note,               // only the line: shown in the details, not to the player
    Shortcut,           // the desktop shortcut was made
    Connecting,         // a fetch starts (lists and downloads); name: the file, when a download
    ListFetched,        // step: ServerList or PatchList
    SignatureVerified,  // step: which list
    ServerKept,         // name: the server's
    ServerDropped,      // a line of the server list was left out
    ServersOffered,     // number: how many
    EntryDropped,       // a line of the update list was left out
    EntryToApply,       // name: the entry's path
    NothingToApply,
    Applying,           // name, index of count: an entry starts (no line)
    Applied,            // name: put in place (also a file unpacked from an archive)
    UpdatesApplied,     // number: how many entries
    LauncherReplaced,   // an entry replaced the launcher
    NoConsent,          // the updates were not applied
    QuickCheckDiffers,  // number: recorded files whose size or time differs, or that are missing
    FileDamaged,        // name: a file that differs from what its entry put there
    FileRepaired,       // name: restored
    FileNotRepaired,    // name, problem: could not be restored (line says why)
    ArchiveUnchecked,   // name: an archive whose files no record names (applied by an older launcher)
    CheckCancelled,     // the check or the repair was stopped by the player
    ClientChecked,      // number: files checked; index: how many were repaired; count: how many are still
                        // damaged; problem: Cancelled when the player stopped it
    Warning,            // something went wrong that does not stop the step
    Failure             // the step failed: step, problem (httpStatus), name
};

struct LauncherEvent {
    EventKind kind = EventKind::Note;
    std::string line;                 // the report line, as headless prints it; empty: none
    LauncherStep step = LauncherStep::None;
    Problem problem = Problem::None;  // for Failure
    int httpStatus = 0;               // for Problem::HttpStatus
    std::string name;                 // plain text (a file's path, a server's name)
    std::uint64_t number = 0;
    int index = 0, count = 0;         // 1-based entry index among count
};
