// The fetcher the launcher of this platform uses: libcurl on Linux, WinHTTP on Windows.
#pragma once

#include "Fetch.h"

#include <memory>

std::unique_ptr<Fetcher> MakePlatformFetcher();
