/*
 * Maps the failure kinds of the fetchers and of the folder layer onto the player's Problem kinds,
 * so every failure is told in one vocabulary. A fetch that failed while its sink stored the bytes
 * is mapped a second time, through the file-failure overload, using the kind the folder layer
 * gave.
 */
#include "Problems.h"

Problem ProblemOf(FileFailure failure)
{
    switch (failure) {
    case FileFailure::DiskFull: return Problem::DiskFull;
    case FileFailure::NoPermission: return Problem::NoPermission;
    case FileFailure::InUse: return Problem::InUse;
    // Any kind not listed, None included, falls to Other.
    default: return Problem::Other;
    }
}

Problem ProblemOf(const FetchResult& result, FileFailure store)
{
    switch (result.failure) {
    case FetchFailure::Address: return Problem::BadAddress;
    case FetchFailure::Resolve: return Problem::Resolve;
    case FetchFailure::Connect: return Problem::Connect;
    // A timeout and a passed deadline look the same to the player.
    case FetchFailure::TimedOut:
    case FetchFailure::Deadline: return Problem::TimedOut;
    case FetchFailure::Stalled: return Problem::Stalled;
    case FetchFailure::HttpStatus: return Problem::HttpStatus;
    case FetchFailure::TooLarge: return Problem::TooLarge;
    case FetchFailure::CutShort: return Problem::CutShort;
    case FetchFailure::Tls: return Problem::Tls;
    case FetchFailure::Redirect: return Problem::Redirect;
    case FetchFailure::Cancelled: return Problem::Cancelled;
    // Store is the only case that reads store; with its default None it yields Other.
    case FetchFailure::Store: return ProblemOf(store);
    default: return Problem::Other;
    }
}
