// The chosen server's notice page in the window: its text in a read-only plain-text area and its
// http and https links in a list below, opened in the browser only when the player activates one.
// The page is loaded on a thread of its own (NoticeLoader); choosing another server supersedes it.
#pragma once

#include "NoticeLoader.h"
#include "Ui.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;

class NoticePanel : public QWidget {
    Q_OBJECT
public:
    NoticePanel(double timeoutSeconds, QWidget* parent = nullptr);
    ~NoticePanel() override;

    // Loads and shows the server's notice; nullptr clears the panel.
    void showNotice(const ServerChoice* server);

private:
    void shown(std::uint64_t ticket, const NoticeResult& result);
    void openLink(QListWidgetItem* item);

    std::unique_ptr<NoticeLoader> loader_;
    std::uint64_t ticket_ = 0;   // the latest request; older results are dropped
    std::vector<std::string> addresses_;
    QPlainTextEdit* text_;
    QLabel* linksLabel_;
    QListWidget* links_;
};
