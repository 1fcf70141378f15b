// Helpers of the client-folder operations shared by their POSIX and Windows files.
#pragma once

#include "ClientFolder.h"

#include <string>
#include <vector>

// A name no other launcher run picks at the same moment: time, a counter and the process;
// kFreshSuffixLength characters.
std::string FreshSuffix();

// The components of a "/"-joined relative path, empty ones left out.
std::vector<std::string> Components(const std::string& relative);

// Whether what was found at a rename's target (shown in messages) may be replaced: nothing, or a
// file; never a folder or a link.
bool TargetMayBeReplaced(const EntryState& target, const std::string& shown, std::string& error);
