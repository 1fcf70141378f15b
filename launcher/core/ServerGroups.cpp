#include "ServerGroups.h"

#include <unordered_map>

namespace {

// A name of spaces only heads nothing a player could tell apart.
bool IsBlank(const std::string& text)
{
    return text.find_first_not_of(' ') == std::string::npos;
}

} // namespace

std::vector<ServerRow> GroupedServerRows(const std::vector<ServerChoice>& servers)
{
    // The groups in the order their first servers come, each with its servers' indexes.
    std::vector<std::pair<std::string, std::vector<int>>> groups;
    std::unordered_map<std::string, std::size_t> where;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::string key = IsBlank(servers[i].group) ? std::string() : servers[i].group;
        const auto [it, added] = where.emplace(key, groups.size());
        if (added) groups.push_back({key, {}});
        groups[it->second].second.push_back(static_cast<int>(i));
    }
    std::vector<ServerRow> rows;
    rows.reserve(servers.size() + groups.size());
    for (const auto& [name, members] : groups) {
        if (!name.empty()) rows.push_back({true, name, -1, false});
        for (const int i : members) rows.push_back({false, servers[static_cast<std::size_t>(i)].name, i, !name.empty()});
    }
    return rows;
}
