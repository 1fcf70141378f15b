// "检查服务器": the check of the live server in a window. The check runs on a thread of its own;
// the dialog shows its progress, cancels it, and lists what it found in a table the operator can
// sort and copy (Ctrl+C copies the selected rows as tab-separated text).
#pragma once

#include "release/Check.h"

#include <QDialog>

#include <atomic>
#include <memory>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

class CheckDialog : public QDialog {
    Q_OBJECT
public:
    CheckDialog(const CheckSettings& settings, QWidget* parent = nullptr);
    // Cancels a check still running and waits for it (every fetch stops within a tick).
    ~CheckDialog() override;

    bool running() const { return worker_.joinable() && !done_; }
    // The selected rows as the clipboard gets them: one line a row, columns separated by TABs.
    QString selectedRowsText() const;

    QTableWidget* table;
    QProgressBar* progressBar;
    QLabel* statusLabel;
    QPushButton* cancelButton;
    QPushButton* closeButton;

signals:
    void checkFinished();

protected:
    void reject() override;

private:
    void showProgress(const ServerCheckProgress& progress);
    void showReport(const CheckReport& report);
    void copySelectedRows();

    std::atomic<bool> cancel_{false};
    bool done_ = false;
    std::thread worker_;
};

// The Chinese texts the dialog shows for a finding.
QString ListFindingChinese(ListFindingKind kind);
QString EntryVerdictChinese(const EntryFinding& finding);
