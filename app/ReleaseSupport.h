// What the window and the command line share around the release path: the lists a publication
// takes from the data folder, and the Chinese words for the release path's refusals.
#pragma once

#include "release/Progress.h"
#include "release/Publish.h"
#include "release/Refusal.h"

#include <QString>

// The lists as the tool last wrote them in dataFolder (PatchList.txt and List.txt, each with its
// signature or the order to remove a stale one) and the entries PatchList.txt names. A refusal
// when PatchList.txt is missing or does not name every entry of the update record (it was written
// before the last patch, and would leave the new update files unnamed).
std::optional<Refusal> AddDataFolderLists(const QString& dataFolder, PublishRequest& request);

// The reason in Chinese, saying what to do.
QString RefusalText(const Refusal& refusal);

// "12 / 40 个文件，3.5 / 10.0 MiB，25.3 MiB/s，剩余约 1 秒"
QString ProgressText(const ProgressFigures& figures);
