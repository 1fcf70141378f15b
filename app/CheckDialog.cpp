/*
 * Shows the server check in a window. The constructor builds the table and buttons, then starts
 * RunCheck on a worker thread, which posts progress and the final report back to the dialog's
 * thread through queued calls. cancel_ is shared with that thread: the cancel button, closing the
 * window and the destructor all set it. The worker is joined either in showReport or in the
 * destructor. done_ is set only when the report arrives; after that, progress is ignored and
 * closing is allowed. The Chinese texts for each list finding and entry verdict are built here as
 * well.
 */
#include "CheckDialog.h"

#include "release/PlatformFetcher.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Column order of the result table. ColumnCount sizes the table and bounds the copy loop, so any
// new column must go before it.
enum Column { ColumnIndex, ColumnFile, ColumnResult, ColumnAddress, ColumnCount };

// Formatted with the default QLocale, so units and separators follow the user's locale settings.
QString Size(std::uint64_t bytes)
{
    return QLocale().formattedDataSize(static_cast<qint64>(bytes));
}

} // namespace

// Each kind maps to a message that says what to do about it. The empty string after the switch is
// reached only for a value outside the enum.
QString ListFindingChinese(ListFindingKind kind)
{
    switch (kind) {
    case ListFindingKind::Unreachable: return QStringLiteral("无法下载此列表：请检查列表地址和网站是否可以访问");
    case ListFindingKind::Unreadable: return QStringLiteral("登陆器无法读取此列表：请重新生成并上传");
    case ListFindingKind::NotSigned:
        return QStringLiteral("已勾选“签名更新列表”，但网站上的列表没有有效签名，登陆器会拒绝它：请把列表和它的 .sig 文件一起上传");
    case ListFindingKind::KeyUnreadable: return QStringLiteral("无法读取签名公钥，未能检查签名：请从备份中恢复签名密钥");
    case ListFindingKind::ServerDropped: return QStringLiteral("登陆器会忽略这一行服务器：请修改后重新生成游戏列表");
    case ListFindingKind::ServerUnplayable: return QStringLiteral("此服务器的地址或端口无法用来启动游戏：请修改后重新生成游戏列表");
    case ListFindingKind::EntryDropped: return QStringLiteral("登陆器会忽略这一行更新：请修改后重新生成游戏更新列表");
    case ListFindingKind::Older: return QStringLiteral("网站上的列表比本工具最后生成的旧：请上传最新的列表和 .sig 文件");
    }
    return {};
}

// Several messages embed the entry's own data: the HTTP status, the bytes received, and the
// announced size when there is one. WrongBytes gets a different message when f.html is set.
QString EntryVerdictChinese(const EntryFinding& f)
{
    switch (f.verdict) {
    case EntryVerdict::Served: return QStringLiteral("正常");
    case EntryVerdict::HttpStatus: return QStringLiteral("网站返回 HTTP 状态 %1：请确认文件已上传且允许下载").arg(f.httpStatus);
    case EntryVerdict::WrongBytes:
        return f.html ? QStringLiteral("返回的是网页而不是文件：请确认文件已上传到下载地址所指的位置")
                      : QStringLiteral("文件内容与更新列表的MD5值不符（收到%1）：请重新上传文件或重新生成更新列表").arg(Size(f.received));
    case EntryVerdict::CutShort:
        return f.announced ? QStringLiteral("文件不完整（只收到%1，应为%2）：请重新上传文件").arg(Size(f.received), Size(*f.announced))
                           : QStringLiteral("文件不完整（只收到%1）：请重新上传文件").arg(Size(f.received));
    case EntryVerdict::TooSlow: return QStringLiteral("下载太慢或没有响应：请检查网站的速度限制和负载");
    case EntryVerdict::BadAddress: return QStringLiteral("下载地址无法识别：请改为 http:// 或 https:// 开头、不含空格的地址");
    case EntryVerdict::Refused: return QStringLiteral("登陆器会拒绝此条目（类型、目录、文件名或MD5值不对）：请修改后重新生成");
    case EntryVerdict::Failed: return QStringLiteral("无法连接网站：请检查下载地址中的网站名和端口");
    case EntryVerdict::NotChecked: return QStringLiteral("未检查（已取消）");
    }
    return {};
}

CheckDialog::CheckDialog(const CheckSettings& settings, QWidget* parent) : QDialog(parent)
{
    setObjectName("CheckDialog");
    setWindowTitle(QStringLiteral("检查服务器"));
    resize(720, 420);
    auto* layout = new QVBoxLayout(this);
    statusLabel = new QLabel(QStringLiteral("正在下载两个列表…"), this);
    statusLabel->setObjectName("CheckStatusLabel");
    progressBar = new QProgressBar(this);
    progressBar->setObjectName("CheckProgressBar");
    // A range of 0 to 0 makes the bar a busy indicator until the first progress report supplies a
    // total.
    progressBar->setRange(0, 0);
    table = new QTableWidget(0, ColumnCount, this);
    table->setObjectName("CheckTable");
    table->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("文件"), QStringLiteral("检查结果"), QStringLiteral("下载地址")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    cancelButton->setObjectName("CheckCancelButton");
    closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName("CheckCloseButton");
    // Close stays disabled until showReport runs, so the dialog can be accepted only once the
    // check is over.
    closeButton->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(closeButton);
    layout->addWidget(statusLabel);
    layout->addWidget(progressBar);
    layout->addWidget(table, 1);
    layout->addLayout(buttons);

    // The shortcut belongs to the table with WidgetWithChildrenShortcut context, so Ctrl+C copies
    // rows only while focus is inside the table.
    auto* copy = new QShortcut(QKeySequence::Copy, table);
    copy->setContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QShortcut::activated, this, &CheckDialog::copySelectedRows);
    // Cancel only sets the flag. The dialog stays open until the worker's report arrives and
    // enables Close.
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        cancel_ = true;
        cancelButton->setEnabled(false);
        statusLabel->setText(QStringLiteral("正在取消…"));
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    // The check reports from its own thread; what it reports reaches the window through its
    // event queue, which drops what is still queued once the dialog is gone.
    worker_ = std::thread([this, settings] {
        // settings is captured by value, so the caller's copy may go away. this is captured too,
        // and stays valid because the destructor joins the thread first.
        CheckOptions options;
        options.makeFetcher = MakePlatformFetcher;
        // The worker polls cancel_ through this pointer, so the flag must outlive the thread; the
        // destructor sets it before joining.
        options.cancel = &cancel_;
        options.progressInterval = std::chrono::milliseconds(200);
        options.progress = [this](const ServerCheckProgress& p) {
            // Each snapshot p is copied into the queued lambda, so the worker never touches
            // widgets. The 200 ms interval limits how often such calls are queued.
            QMetaObject::invokeMethod(this, [this, p] { showProgress(p); }, Qt::QueuedConnection);
        };
        // The report sits in a shared_ptr, so the queued lambda copies only the pointer.
        auto report = std::make_shared<CheckReport>(RunCheck(settings, options));
        QMetaObject::invokeMethod(this, [this, report] { showReport(*report); }, Qt::QueuedConnection);
    });
}

CheckDialog::~CheckDialog()
{
    // Setting cancel_ before joining makes a running check stop early, instead of the destructor
    // waiting for every entry.
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

// While the check is running, Escape or the title bar's close button only requests a stop. Once
// done_ is set, the dialog closes normally.
void CheckDialog::reject()
{
    // Closing the window cancels the check; the dialog closes once it has stopped.
    if (!done_) {
        cancel_ = true;
        cancelButton->setEnabled(false);
        statusLabel->setText(QStringLiteral("正在取消…"));
        return;
    }
    QDialog::reject();
}

void CheckDialog::showProgress(const ServerCheckProgress& p)
{
    // Progress handled after the report is dropped, so it cannot overwrite the final numbers. A
    // zero total leaves the busy bar in place.
    if (done_ || p.entriesTotal == 0) return;
    progressBar->setRange(0, static_cast<int>(p.entriesTotal));
    progressBar->setValue(static_cast<int>(p.entriesDone));
    QString text = QStringLiteral("已检查 %1 / %2 个文件，%3，%4/秒")
                       .arg(p.entriesDone)
                       .arg(p.entriesTotal)
                       .arg(Size(p.bytes), Size(static_cast<std::uint64_t>(p.mibPerSecond * 1024 * 1024)));
    // bytes divided by rate gives the seconds spent so far, and dividing by entries done gives
    // seconds per entry. For example, 50 MiB at 5 MiB/s over 10 of 40 entries is 1 s per entry.
    // The remaining 30 entries truncate to 30, plus 1, so about 31 seconds shows, and the estimate
    // never shows 0.
    if (p.entriesDone > 0 && p.entriesDone < p.entriesTotal && p.mibPerSecond > 0) {
        // Time left from the rate of entries so far.
        const double perEntry = static_cast<double>(p.bytes) / (p.mibPerSecond * 1024 * 1024) / static_cast<double>(p.entriesDone);
        text += QStringLiteral("，约剩 %1 秒").arg(static_cast<qint64>(perEntry * static_cast<double>(p.entriesTotal - p.entriesDone)) + 1);
    }
    // During cancelling, the cancelling text stays and is not replaced by progress.
    if (!cancel_) statusLabel->setText(text);
}

void CheckDialog::showReport(const CheckReport& report)
{
    // The report is the worker's last step, so this join returns almost at once and leaves the
    // destructor nothing to wait for.
    if (worker_.joinable()) worker_.join();
    done_ = true;
    // Sorting is off while rows are inserted, so each item lands in the row just added; it is
    // switched back on once all rows are in.
    table->setSortingEnabled(false);
    // Each row gets fresh items, which the table takes ownership of.
    const auto addRow = [this](int index, const QString& file, const QString& result, const QString& address) {
        const int row = table->rowCount();
        table->insertRow(row);
        auto* number = new QTableWidgetItem;
        // Numbers sort as numbers; the lists' own rows come first.
        number->setData(Qt::DisplayRole, index);
        table->setItem(row, ColumnIndex, number);
        table->setItem(row, ColumnFile, new QTableWidgetItem(file));
        table->setItem(row, ColumnResult, new QTableWidgetItem(result));
        table->setItem(row, ColumnAddress, new QTableWidgetItem(address));
    };
    for (const ListFinding& f : report.lists) {
        // Only dropped and unplayable rows carry a detail, which is appended in full-width
        // parentheses.
        QString result = ListFindingChinese(f.kind);
        if (f.kind == ListFindingKind::ServerDropped || f.kind == ListFindingKind::EntryDropped
            || f.kind == ListFindingKind::ServerUnplayable)
            result += QStringLiteral("（%1）").arg(QString::fromStdString(f.detail));
        addRow(0, QString::fromLatin1(ListFileName(f.list)), result, QString());
    }
    // Every list finding counts as a problem, and entries count unless Served or NotChecked. For
    // example, 2 list findings, 5 served, 1 HttpStatus and 3 NotChecked give 3 problems.
    std::size_t faults = report.lists.size(), served = 0;
    for (const EntryFinding& f : report.entries) {
        addRow(f.index, QString::fromStdString(f.path), EntryVerdictChinese(f), QString::fromStdString(f.address));
        served += f.verdict == EntryVerdict::Served;
        faults += f.verdict != EntryVerdict::Served && f.verdict != EntryVerdict::NotChecked;
    }
    table->setSortingEnabled(true);
    table->resizeColumnsToContents();
    // The maximum is at least 1, so an empty report leaves busy mode and shows an empty bar. The
    // value counts only entries actually checked, so a cancelled run shows a partial bar.
    progressBar->setRange(0, std::max<int>(1, static_cast<int>(report.entries.size())));
    progressBar->setValue(static_cast<int>(std::count_if(report.entries.begin(), report.entries.end(),
        [](const EntryFinding& f) { return f.verdict != EntryVerdict::NotChecked; })));
    QString text = QStringLiteral("检查了 %1 个文件，%2 个正常，共 %3，用时 %4 秒。")
                       .arg(report.entries.size())
                       .arg(served)
                       .arg(Size(report.bytes))
                       .arg(report.seconds, 0, 'f', 1);
    if (report.cancelled) text += QStringLiteral("检查已取消，其余文件未检查。");
    // A cancelled run with no problems says only that the checked files were fine.
    if (faults == 0)
        text += report.cancelled ? QStringLiteral("已检查的文件中未发现问题。") : QStringLiteral("未发现问题。");
    else
        text += QStringLiteral("发现 %1 个问题，请按“检查结果”一栏处理后再检查一次。").arg(faults);
    statusLabel->setText(text);
    cancelButton->setEnabled(false);
    closeButton->setEnabled(true);
    // Emitted after the table and label are final, so a listener can read them.
    emit checkFinished();
}

// The selected rows are sorted by their current row number, so the copied text follows the table's
// present sort order rather than the order of selection. A missing item gives an empty cell, so
// every line keeps ColumnCount fields.
QString CheckDialog::selectedRowsText() const
{
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) rows << index.row();
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    for (const int row : rows) {
        QStringList cells;
        for (int column = 0; column < ColumnCount; ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            cells << (item ? item->text() : QString());
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void CheckDialog::copySelectedRows()
{
    const QString text = selectedRowsText();
    // With nothing selected, the clipboard is left unchanged.
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}
