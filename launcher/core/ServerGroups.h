// The servers as the window lists them: under their group names, a group where its first server
// is, its servers gathered under it in list order; servers without a group name come without a
// heading.
#pragma once

#include "Ui.h"

#include <string>
#include <vector>

struct ServerRow {
    bool heading = false;
    std::string text;   // the group name or the server name, plain
    int server = -1;    // index into the servers when not a heading
    bool underHeading = false;   // a server listed under a group heading
};

std::vector<ServerRow> GroupedServerRows(const std::vector<ServerChoice>& servers);
