// The launcher's window: the servers of the server list by name with their notice address, a
// button that starts the game client for the chosen server, and a status line.
#pragma once

#include "Start.h"

#include <QNetworkAccessManager>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

class LauncherWindow : public QWidget {
    Q_OBJECT
public:
    LauncherWindow(const LauncherSettings& settings, const StartOptions& options, QWidget* parent = nullptr);

    // Shortcut, lists and updates, one after another; called once the window is shown.
    void runStart();

    // Stand-ins for the modal dialogs, so that a test drives the window without a dialog waiting
    // for a click: when set, they are called instead of the message box.
    std::function<bool(const QString& question)> askConsent;
    std::function<void(const QString& message)> showMessage;

private:
    void report(const QString& line);
    bool ask(const QString& question);
    void tell(const QString& message, bool warning = true);
    void startGame();
    void openHomePage();

    LauncherSettings settings_;
    StartOptions options_;
    QNetworkAccessManager network_;
    std::vector<ServerEntry> servers_;
    QListWidget* serverList_;
    QLabel* notice_;
    QLabel* status_;
    QPushButton* startButton_;
    QPushButton* homeButton_;
};
