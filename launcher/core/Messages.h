// What the player reads: every event of the core in Simplified Chinese, for both windows. Names
// from the lists are put in as they came (already plain); the technical line of an event stays
// for the details, never in these texts.
#pragma once

#include "Events.h"
#include "Ui.h"

#include <string>

// The status text for an event; empty when the event is not shown to the player.
std::string EventText(const LauncherEvent& e);

// What went wrong and what to do, for a failure: "无法连接到服务器。请检查网络后点击“重试”。"
std::string ProblemText(Problem problem, int httpStatus = 0);

// The message that ends a failed step: what could not be done, then the failure's ProblemText.
// failure may be null (no failure was reported).
std::string StepFailureMessage(LauncherStep step, const LauncherEvent* failure);

// After an update replaced the launcher: the window starts the new one and closes.
std::string LauncherReplacedMessage();

// The question before the game starts from a client whose update failed or was cancelled.
std::string IncompleteClientQuestion();

// The question before the window closes during an update.
std::string CloseDuringUpdateQuestion();

// The check of the client in progress: "正在检查客户端文件: 12/200 个文件，35.0/120.0 MiB，210.3 MiB/s".
std::string CheckProgressText(const CheckProgress& progress);

// The question after the quick check at start found files changed or missing.
std::string RepairQuestion(std::size_t differing);

// The message that ends a check and repair, from its ClientChecked event.
std::string RepairDoneMessage(const LauncherEvent& checked);
