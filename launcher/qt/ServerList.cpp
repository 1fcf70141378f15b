#include "ServerList.h"

#include "ServerGroups.h"

#include <QFont>
#include <QListWidget>

namespace {

constexpr int kServerRole = Qt::UserRole;

QString Q(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

void FillServerList(QListWidget* list, const std::vector<ServerChoice>& servers)
{
    list->clear();
    for (const ServerRow& row : GroupedServerRows(servers)) {
        // Item views draw their text as it is, never as markup; no tooltip repeats it.
        auto* item = new QListWidgetItem(Q(row.text), list);
        item->setData(kServerRole, row.server);
        if (!row.heading) continue;
        item->setFlags(Qt::NoItemFlags);
        QFont bold = list->font();
        bold.setBold(true);
        item->setFont(bold);
        // A heading is drawn as text to read, not greyed like a control that is off.
        item->setForeground(list->palette().brush(QPalette::Active, QPalette::WindowText));
    }
}

int ServerIndexOf(const QListWidgetItem* item)
{
    return item ? item->data(kServerRole).toInt() : -1;
}
