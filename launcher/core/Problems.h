// The player's kind of a failure from what the fetchers and the folder layer say.
#pragma once

#include "ClientFolder.h"
#include "Events.h"
#include "Fetch.h"

// A failed fetch; store: what the folder layer said when the sink could not keep the bytes.
Problem ProblemOf(const FetchResult& result, FileFailure store = FileFailure::None);
// A failed file operation; Other when the folder layer named no kind.
Problem ProblemOf(FileFailure failure);
