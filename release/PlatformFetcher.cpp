/*
 * Chooses the fetcher at compile time: WinHTTP on Windows, libcurl elsewhere.
 */
#include "PlatformFetcher.h"

#ifdef _WIN32
#include "WinHttpFetcher.h"
#else
#include "CurlFetcher.h"
#endif

std::unique_ptr<Fetcher> MakePlatformFetcher()
{
#ifdef _WIN32
    return std::make_unique<WinHttpFetcher>();
#else
    return std::make_unique<CurlFetcher>();
#endif
}
