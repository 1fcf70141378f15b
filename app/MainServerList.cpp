// Tab 2: server groups, the server table, their settings and List.txt.
#include "AddGameList.h"
#include "Gbk.h"
#include "KeptText.h"
#include "ListChecks.h"
#include "ListWriting.h"
#include "Main.h"

#include "util/FileIo.h"
#include "util/HUtil32.h"
#include "util/ListFiles.h"
#include "util/Profile.h"

#include <QDir>
#include <cstring>
#include <cctype>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Tab 2 keeps the server groups in ComboBox1 and the servers in ListView1, one row of six cells
// per server. It loads both from one profile section and writes them back as GroupCount/Group keys
// and ListCount with numbered entry keys. Text that loaded with bytes worth keeping carries those
// bytes on its combo item or cell, so saving writes them back unchanged. tableKeepsBytes_ records
// that some cell holds such bytes. AddServerEntry and UpdateServerEntry apply an entry to the
// table and carry a group's kept bytes into the row. bsSkinButton8Click turns every cell into GBK
// bytes, checks each entry, asks about unreachable addresses and writes List.txt into the
// application folder.
constexpr const char* kSection = kServerListSection;
constexpr int kFieldCount = kServerFieldCount;
constexpr const auto& kEntryKeys = kServerFieldKeys;

std::string NumberedKey(const char* stem, qint64 n)
{
    // NumberedKey("Group", 3) gives "Group3"; saving numbers from 1.
    return stem + std::to_string(n);
}

// Repainting stays off for a bulk change and comes back even when the change ends in an error.
class UpdatesSuspended {
public:
    // The earlier state is restored rather than forced on, so a guard nested inside another on the
    // same widget leaves it suspended.
    explicit UpdatesSuspended(QWidget* widget) : widget_(widget), was_(widget->updatesEnabled())
    {
        widget_->setUpdatesEnabled(false);
    }
    ~UpdatesSuspended() { widget_->setUpdatesEnabled(was_); }
    UpdatesSuspended(const UpdatesSuspended&) = delete;
    UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;

private:
    QWidget* widget_;
    bool was_;
};

QTreeWidgetItem* SelectedRow(const QTreeWidget* table)
{
    const auto selected = table->selectedItems();
    // Null when nothing is selected; the table allows at most one selected row.
    return selected.isEmpty() ? nullptr : selected.first();
}

QTreeWidgetItem* MakeRow(const QString& group, const QString& name, const QString& ip, const QString& port,
    const QString& notice, const QString& home)
{
    // Cells follow the header order, which is also the order of kEntryKeys: group, name, IP, port,
    // notice, home.
    return new QTreeWidgetItem(QStringList{group, name, ip, port, notice, home});
}

// The GBK bytes of a text bound for a file (bytes as given when the text keeps loaded ones), or
// why it cannot go there.
std::optional<std::string> EncodeForFile(const QString& text, std::optional<std::string> bytes, QString& problem,
    bool settingsLine)
{
    // A settings value must stay on one line, so CR, LF and NUL are refused only when settingsLine
    // is set; for List.txt cells they pass here.
    if (settingsLine && (text.contains('\r') || text.contains('\n') || text.contains(QChar(0)))) {
        problem = QStringLiteral("含有换行符等控制字符");
        return std::nullopt;
    }
    // problem is written only on failure; a successful call leaves it as it was.
    if (!bytes) problem = QStringLiteral("含有无法用GB2312/GBK编码保存的字符");
    return bytes;
}

// Every cell of the table as GBK bytes, row by row, or nullopt when some cell cannot be stored
// (the caller then goes cell by cell to name it). The table is encoded as one text with U+0000
// after each cell, since a converter per cell costs more than scrambling the whole list; NUL
// becomes the byte 0, which no GBK pair contains, so the bytes split back into the cells exactly.
std::optional<std::vector<std::string>> EncodeTableCells(const QTreeWidget* table)
{
    const int rows = table->topLevelItemCount();
    QString all;
    for (int r = 0; r < rows; ++r) {
        const QTreeWidgetItem* row = table->topLevelItem(r);
        // Every cell, empty ones included, ends with one U+0000, so with six fields 2 rows give 12
        // terminators.
        for (int c = 0; c < kFieldCount; ++c) all.append(row->text(c)).append(QChar(0));
    }
    const auto bytes = ToGbk(all);
    if (!bytes) return std::nullopt;
    std::vector<std::string> cells;
    cells.reserve(static_cast<std::size_t>(rows) * kFieldCount);
    // Each NUL closes a cell, so the loop ends exactly at the last byte. Adjacent NULs give an
    // empty cell, and no rows give no cells, which still matches the count.
    for (std::size_t start = 0; start < bytes->size();) {
        const std::size_t end = bytes->find('\0', start);
        cells.emplace_back(*bytes, start, end - start);
        start = end + 1;
    }
    // A cell holding U+0000 itself splits into more pieces.
    if (cells.size() != static_cast<std::size_t>(rows) * kFieldCount) return std::nullopt;
    return cells;
}

} // namespace

void TMainFrm::BuildServerListTab()
{
    // Widgets are parented to TabSheet2 or a group box, which delete them with itself.
    auto* page = new QVBoxLayout(TabSheet2);

    auto* groups = new QGroupBox(QStringLiteral("分组设置"), TabSheet2);
    auto* groupRow = new QHBoxLayout(groups);
    groupRow->addWidget(new QLabel(QStringLiteral("分组列表："), groups));
    ComboBox1 = new QComboBox(groups);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setEditable(false);
    ComboBox1->setMinimumWidth(160);
    groupRow->addWidget(ComboBox1);
    AddArrayBtn = new QPushButton(QStringLiteral("增加分组(&G)"), groups);
    AddArrayBtn->setObjectName("AddArrayBtn");
    DelArrayBtn = new QPushButton(QStringLiteral("删除分组(&E)"), groups);
    DelArrayBtn->setObjectName("DelArrayBtn");
    groupRow->addWidget(AddArrayBtn);
    groupRow->addWidget(DelArrayBtn);
    groupRow->addStretch();
    page->addWidget(groups);

    auto* servers = new QGroupBox(QStringLiteral("服务器列表"), TabSheet2);
    auto* serverBox = new QVBoxLayout(servers);
    ListView1 = new QTreeWidget(servers);
    ListView1->setObjectName("ListView1");
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells are never edited in place; changes go through the add and change dialogs.
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setAllColumnsShowFocus(true);
    const struct { const char* header; int width; } columns[] = {
        {"服务器组", 80}, {"游戏名称", 80}, {"游戏IP地址", 90}, {"端口", 45}, {"公告地址", 60}, {"网站主页", 60},
    };
    QStringList headers;
    for (const auto& c : columns) headers << QString::fromUtf8(c.header);
    ListView1->setHeaderLabels(headers);
    // Widths are set for the six columns that MakeRow fills.
    for (int i = 0; i < 6; ++i) ListView1->setColumnWidth(i, columns[i].width);
    serverBox->addWidget(ListView1);

    auto* buttons = new QHBoxLayout;
    AddGameList = new QPushButton(QStringLiteral("增加(&A)"), servers);
    AddGameList->setObjectName("AddGameList");
    ChangeGameList = new QPushButton(QStringLiteral("修改(&R)"), servers);
    ChangeGameList->setObjectName("ChangeGameList");
    DelGameList = new QPushButton(QStringLiteral("删除(&D)"), servers);
    DelGameList->setObjectName("DelGameList");
    bsSkinButton8 = new QPushButton(QStringLiteral("生成游戏列表文件"), servers);
    bsSkinButton8->setObjectName("bsSkinButton8");
    bsSkinButton9 = new QPushButton(QStringLiteral("保存配置信息"), servers);
    bsSkinButton9->setObjectName("bsSkinButton9");
    for (QPushButton* b : {AddGameList, ChangeGameList, DelGameList, bsSkinButton8, bsSkinButton9})
        buttons->addWidget(b);
    serverBox->addLayout(buttons);
    page->addWidget(servers, 1);

    Connect(AddArrayBtn, &TMainFrm::AddArrayBtnClick);
    Connect(DelArrayBtn, &TMainFrm::DelArrayBtnClick);
    Connect(AddGameList, &TMainFrm::AddGameListClick);
    Connect(ChangeGameList, &TMainFrm::ChangeGameListClick);
    Connect(DelGameList, &TMainFrm::DelGameListClick);
    Connect(bsSkinButton8, &TMainFrm::bsSkinButton8Click);
    Connect(bsSkinButton9, &TMainFrm::bsSkinButton9Click);
}

void TMainFrm::PutServerListDefaults()
{
    // Two default groups replace whatever the combo held; the table is not touched.
    ComboBox1->clear();
    ComboBox1->addItem(QStringLiteral("电信服务器"));
    ComboBox1->addItem(QStringLiteral("网通服务器"));
}

void TMainFrm::LoadServerListSettings(const ProfileReader& ini)
{
    // keys lists the section's existing keys. RowNumbers uses them, with a count key and the key
    // stems, to choose which numbers to read.
    const std::vector<std::string> keys = ini.keys(kSection);
    const UpdatesSuspended groupsSuspended(ComboBox1);
    ComboBox1->clear();
    QStringList groups;
    std::vector<std::pair<int, std::string>> keptGroups;
    for (const qint64 n : RowNumbers(ini, "GroupCount", keys, {"Group"})) {
        const std::string key = NumberedKey("Group", n);
        std::string bytes = ini.readString(kSection, key);
        bool keep = false;
        groups << LoadedText(bytes, key, &keep);
        // Kept bytes are recorded by index and attached only after addItems, since the combo items
        // do not exist until then.
        if (keep) keptGroups.emplace_back(int(groups.size() - 1), std::move(bytes));
    }
    ComboBox1->addItems(groups);
    for (const auto& [index, bytes] : keptGroups) KeepLoadedBytes(ComboBox1, index, bytes);

    const UpdatesSuspended tableSuspended(ListView1);
    QList<QTreeWidgetItem*> rows;
    const auto numbers = RowNumbers(ini, "ListCount", keys,
        {kEntryKeys[0], kEntryKeys[1], kEntryKeys[2], kEntryKeys[3], kEntryKeys[4], kEntryKeys[5]});
    for (const qint64 n : numbers) {
        QStringList fields;
        std::vector<std::pair<int, std::string>> kept;
        // Each row number reads all six numbered keys; a cell that must keep its bytes is recorded
        // by column.
        for (const char* stem : kEntryKeys) {
            const std::string key = NumberedKey(stem, n);
            std::string bytes = ini.readString(kSection, key);
            bool keep = false;
            fields << LoadedText(bytes, key, &keep);
            if (keep) kept.emplace_back(int(fields.size() - 1), std::move(bytes));
        }
        auto* row = new QTreeWidgetItem(fields);
        for (const auto& [column, bytes] : kept) KeepLoadedBytes(row, column, bytes);
        // One kept cell is enough to send the table to cell-by-cell encoding when List.txt is
        // written.
        if (!kept.empty()) tableKeepsBytes_ = true;
        rows << row;
    }
    // All rows go in with one call while repainting is off.
    ListView1->addTopLevelItems(rows);
}

void TMainFrm::AddArrayBtnClick()
{
    QString group;
    if (!bsSkinInputDialog1->InputQuery(this, QStringLiteral("增加"), QStringLiteral("请输入你要增加的服务器分组："), group))
        return;
    // An empty name is ignored without a message.
    if (group.isEmpty()) return;
    // The group name is the first field of a List.txt line: a "|" or a line break in it would
    // make the launcher misread the line.
    if (const auto problem = ServerFieldTextProblem(group)) {
        ShowError(QStringLiteral("服务器分组") + FieldProblemText(*problem));
        ComboBox1->setFocus();
        return;
    }
    // A leading ';' is refused as FieldProblem::Comment.
    if (group.startsWith(QLatin1Char(';'))) {
        ShowError(QStringLiteral("服务器分组") + FieldProblemText(FieldProblem::Comment));
        ComboBox1->setFocus();
        return;
    }
    // Duplicates are found by exact, case-sensitive text.
    for (int i = 0; i < ComboBox1->count(); ++i) {
        if (ComboBox1->itemText(i) == group) {
            ShowError(QStringLiteral("此服务器分组已在列表中！！！"));
            return;
        }
    }
    ComboBox1->addItem(group);
    // The new group becomes the current one.
    ComboBox1->setCurrentIndex(ComboBox1->count() - 1);
}

void TMainFrm::DelArrayBtnClick()
{
    // index is -1 when the combo is empty or no item is current.
    const int index = ComboBox1->currentIndex();
    if (index < 0) {
        ShowError(QStringLiteral("请选择你要删除的信息！"));
        return;
    }
    const QString group = ComboBox1->itemText(index);
    if (!AskYesNo(QStringLiteral("是否确定删除分组 [") + group + QStringLiteral("] 信息？"))) return;
    ComboBox1->removeItem(index);
    // The group before the deleted one; none when the first was deleted.
    ComboBox1->setCurrentIndex(index - 1);
}

void TMainFrm::AddGameListClick()
{
    // A fresh dialog for every entry, so nothing of the previous one carries over but the port.
    const std::unique_ptr<TAddGameListFrm> dialog(new TAddGameListFrm(this));
    // The unique_ptr deletes the dialog when ShowForAdd returns.
    dialog->ShowForAdd();
}

void TMainFrm::ChangeGameListClick()
{
    const QTreeWidgetItem* row = SelectedRow(ListView1);
    if (!row) {
        ShowError(QStringLiteral("请选择你要修改的信息！"));
        return;
    }
    // The shared AddGameListFrm is created on demand and handed to the unique_ptr below, which
    // deletes it at return.
    if (!AddGameListFrm) AddGameListFrm = new TAddGameListFrm(this);
    // Destroyed when the dialog closes; its destructor clears AddGameListFrm.
    const std::unique_ptr<TAddGameListFrm> dialog(AddGameListFrm);
    // The six cells are passed in column order.
    dialog->ShowForChange(row->text(0), row->text(1), row->text(2), row->text(3), row->text(4), row->text(5));
}

void TMainFrm::DelGameListClick()
{
    QTreeWidgetItem* row = SelectedRow(ListView1);
    if (!row) {
        ShowError(QStringLiteral("请选择你要删除的信息！"));
        return;
    }
    const UpdatesSuspended suspended(ListView1);
    // Deleting a QTreeWidgetItem removes it from its tree.
    delete row;
    // No row is left selected, so a second click cannot delete a neighbour unasked.
    ListView1->setCurrentItem(nullptr);
    ListView1->clearSelection();
}

void TMainFrm::AddServerEntry(const QString& group, const QString& name, const QString& ip, const QString& port,
    const QString& notice, const QString& home)
{
    const UpdatesSuspended suspended(ListView1);
    QTreeWidgetItem* row = MakeRow(group, name, ip, port, notice, home);
    // The group cell may need the combo's kept bytes before the row joins the table.
    KeepGroupBytes(row);
    ListView1->addTopLevelItem(row);
}

void TMainFrm::KeepGroupBytes(QTreeWidgetItem* row)
{
    // Only a text decoded from bytes that were not valid GBK holds U+FFFD.
    if (!row->text(0).contains(QChar::ReplacementCharacter)) return;
    // Kept bytes are looked up by the group's text. When GroupItemBytes finds none, the cell stays
    // as it is and tableKeepsBytes_ is left unchanged.
    if (const auto bytes = GroupItemBytes(ComboBox1, row->text(0))) {
        KeepLoadedBytes(row, 0, *bytes);
        tableKeepsBytes_ = true;
    }
}

void TMainFrm::UpdateServerEntry(const QString& group, const QString& name, const QString& ip, const QString& port,
    const QString& notice, const QString& home)
{
    // The row may have gone while the dialog was open; then there is nothing to update.
    QTreeWidgetItem* row = SelectedRow(ListView1);
    if (!row) return;
    const QString fields[kFieldCount] = {group, name, ip, port, notice, home};
    // All six columns are overwritten, then kept bytes are sought again for the new group text.
    for (int c = 0; c < kFieldCount; ++c) row->setText(c, fields[c]);
    KeepGroupBytes(row);
}

QStringList TMainFrm::ServerTabState() const
{
    // The lone U+0000 keeps groups and cells apart. Six groups with no rows, and no groups with
    // one row of the same six texts, give different lists.
    QStringList state;
    for (int i = 0; i < ComboBox1->count(); ++i) state << ComboBox1->itemText(i);
    state << QString(QChar(0));   // groups, then cells
    for (int r = 0; r < ListView1->topLevelItemCount(); ++r)
        for (int c = 0; c < kFieldCount; ++c) state << ListView1->topLevelItem(r)->text(c);
    return state;
}

void TMainFrm::bsSkinButton9Click()
{
    // Errors are shown inside PutServerListSettings, so only success gets a message here.
    if (SaveServerListSettings()) ShowInfo(QStringLiteral("游戏列表配置信息已保存！"));
}

bool TMainFrm::SaveServerListSettings()
{
    // SaveSettings is handed the member that fills the profile.
    return SaveSettings(&TMainFrm::PutServerListSettings);
}

bool TMainFrm::PutServerListSettings(ProfileEditor& ini)
{
    QString problem;

    // GroupCount is written before any group is checked. The first bad group stops the loop with
    // false after that group is selected.
    ini.write(kSection, "GroupCount", std::to_string(ComboBox1->count()));
    for (int i = 0; i < ComboBox1->count(); ++i) {
        const auto bytes = EncodeForFile(ComboBox1->itemText(i), ItemBytes(ComboBox1, i), problem, true);
        if (!bytes) {
            ShowError(QStringLiteral("分组 [%1] %2，配置未保存").arg(ComboBox1->itemText(i), problem));
            ComboBox1->setCurrentIndex(i);
            ComboBox1->setFocus();
            return false;
        }
        // Groups are numbered from 1: three groups write Group1, Group2 and Group3.
        ini.write(kSection, NumberedKey("Group", i + 1), *bytes);
    }

    const int rows = ListView1->topLevelItemCount();
    ini.write(kSection, "ListCount", std::to_string(rows));
    for (int r = 0; r < rows; ++r) {
        QTreeWidgetItem* row = ListView1->topLevelItem(r);
        for (int c = 0; c < kFieldCount; ++c) {
            // true refuses line breaks and NUL, since each value is one profile line.
            const auto bytes = EncodeForFile(row->text(c), CellBytes(row, c), problem, true);
            if (!bytes) {
                ShowError(QStringLiteral("第%1行 [%2] %3，配置未保存")
                              .arg(r + 1).arg(ListView1->headerItem()->text(c), problem));
                FocusRow(row);
                return false;
            }
            // Each entry key joins its column's stem with the row number counted from 1.
            ini.write(kSection, NumberedKey(kEntryKeys[c], r + 1), *bytes);
        }
    }
    return true;
}

void TMainFrm::bsSkinButton8Click()
{
    const int rows = ListView1->topLevelItemCount();
    if (rows == 0) {
        ShowError(QStringLiteral("你还没有添加游戏哦！"));
        return;
    }

    // Every cell in GBK: all at once when no cell keeps loaded bytes, else (or when some text
    // has no GBK form) cell by cell, so the message can name the cell.
    std::optional<std::vector<std::string>> cells;
    // With kept bytes the fast path is skipped, since EncodeTableCells reads only the texts; cells
    // then stays nullopt.
    if (!tableKeepsBytes_) cells = EncodeTableCells(ListView1);
    std::vector<ServerEntry> entries;
    entries.reserve(static_cast<std::size_t>(rows));
    QString problem;
    // refuse names the row and column, focuses the row and returns nothing, so return refuse(...)
    // ends the click.
    const auto refuse = [&](int r, int column, const QString& what) {
        ShowError(QStringLiteral("第%1行 [%2] %3，游戏列表文件未生成")
                      .arg(r + 1).arg(ListView1->headerItem()->text(column), what));
        FocusRow(ListView1->topLevelItem(r));
    };
    for (int r = 0; r < rows; ++r) {
        ServerEntry& entry = entries.emplace_back();
        std::string* fields[kFieldCount] = {
            &entry.group, &entry.name, &entry.ip, &entry.port, &entry.notice, &entry.home};
        if (cells) {
            for (int c = 0; c < kFieldCount; ++c)
                *fields[c] = std::move((*cells)[static_cast<std::size_t>(r) * kFieldCount + c]);
        } else {
            const QTreeWidgetItem* row = ListView1->topLevelItem(r);
            for (int c = 0; c < kFieldCount; ++c) {
                // With false, control characters are not refused here.
                auto bytes = EncodeForFile(row->text(c), CellBytes(row, c), problem, false);
                if (!bytes) return refuse(r, c, problem);
                *fields[c] = std::move(*bytes);
            }
        }
        // Only rows every launcher reads as meant are published.
        if (const auto bad = CheckServerEntry(entry, r + 1 == rows))
            return refuse(r, static_cast<int>(bad->field), FieldProblemText(bad->problem));
    }
    // An address the launcher passes on but no game can reach (10.0.0.300): the operator decides.
    QStringList unreachable;
    int firstUnreachable = -1;
    // Every row is scanned. Only the first five are listed, and the first is focused if the
    // operator declines.
    for (int r = 0; r < rows; ++r) {
        const std::string& ip = entries[static_cast<std::size_t>(r)].ip;
        if (IsConnectableHost(ip)) continue;
        if (firstUnreachable < 0) firstUnreachable = r;
        // The IP bytes are shown one character per byte.
        if (unreachable.size() < 5) unreachable << QStringLiteral("第%1行“%2”").arg(r + 1).arg(QString::fromLatin1(ip));
    }
    if (firstUnreachable >= 0
        && !AskYesNo(QStringLiteral("下列服务器的游戏IP地址既不是有效的IPv4地址（四个0到255之间的数字），也不是有效的主机名，"
                                    "玩家将无法连接这些服务器：\n%1\n仍要生成游戏列表文件吗？")
                         .arg(unreachable.join(QStringLiteral("、"))))) {
        FocusRow(ListView1->topLevelItem(firstUnreachable));
        return;
    }

    // The bytes for List.txt come from entries that have all passed CheckServerEntry.
    const std::string content = ServerListFileBytes(entries);
    const QString path = AppDir() + "List.txt";
    // On false nothing more is shown here.
    if (!WritePublishedList(path, content)) return;
    // The \r in the text serves as the line break.
    ShowInfo(QStringLiteral("游戏列表生成成功\r请复制 %1 传到你的网站目录下即可").arg(UploadNames(QStringLiteral("List.txt"))));
}
