// The servers of the list in a list widget: each group's name as a heading (bold, disabled, so
// neither a click nor the arrow keys choose it) followed by its servers, in the order of
// GroupedServerRows. Each server item carries its index in the list of servers.
#pragma once

#include "Ui.h"

#include <vector>

class QListWidget;
class QListWidgetItem;

void FillServerList(QListWidget* list, const std::vector<ServerChoice>& servers);
// The server an item stands for, or -1 for a heading or no item.
int ServerIndexOf(const QListWidgetItem* item);
