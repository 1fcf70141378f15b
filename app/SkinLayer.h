// The small layer that stands in for the skinned message dialog, input box and file dialogs.
// Every one of them can be scripted: a test queues the next answers and no modal dialog opens.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QFileDialog;
class QWidget;

enum class MsgKind { Information, Error, Confirmation, PlainBox, SaveChanges };
enum class MsgResult { Ok, Yes, No, Cancel };   // SaveChanges: Yes saves, No discards, Cancel stays

struct MessageRecord {
    MsgKind kind;
    QString text;
    QString caption;
};

// True while tests drive the windows: dialogs answer from their scripts and never open.
bool DialogsScripted();
void SetDialogsScripted(bool scripted);

// The message component: every message of the tool passes through it and is recorded.
class TbsSkinMessage : public QObject {
    Q_OBJECT
public:
    explicit TbsSkinMessage(QObject* parent);
    MsgResult MessageDlg(QWidget* owner, const QString& text, MsgKind kind, const QString& caption = {});

    QList<MessageRecord> messages;   // everything shown, in order
    QList<MsgResult> nextAnswers;    // scripted answers to questions (Yes/No, or Cancel)
    int unscriptedQuestions = 0;     // questions asked with no answer queued (answered No; Cancel for SaveChanges)
};

// A one-line input box.
class TbsSkinInputDialog : public QObject {
    Q_OBJECT
public:
    explicit TbsSkinInputDialog(QObject* parent);
    // False when cancelled; otherwise value holds the answer.
    bool InputQuery(QWidget* owner, const QString& caption, const QString& prompt, QString& value);
    // The same with the answer hidden as it is typed (a passphrase); it starts empty.
    bool PasswordQuery(QWidget* owner, const QString& caption, const QString& prompt, QString& value);

    QList<std::optional<QString>> nextAnswers;  // nullopt cancels
    int queries = 0;                            // questions asked, scripted or not

private:
    bool Query(QWidget* owner, const QString& caption, const QString& prompt, QString& value, bool hidden);
};

// A file dialog (open, or save with mustExist false).
class TbsSkinOpenDialog : public QObject {
    Q_OBJECT
public:
    TbsSkinOpenDialog(QObject* parent, const QString& objectName, bool save = false);
    bool Execute(QWidget* owner);
    // The dialog Execute shows when no script answers: title, filters, mode and its file list's
    // columns in Chinese.
    std::unique_ptr<QFileDialog> MakeDialog(QWidget* owner) const;

    QString Title;
    QStringList Filters;      // "description (*.ext)" entries, the first selected
    QString DefaultSuffix;
    QString FileName;         // the chosen path after a successful Execute
    bool Save = false;
    bool Folder = false;      // chooses an existing folder instead of a file

    QList<std::optional<QString>> nextAnswers;  // nullopt cancels
    int executions = 0;
};

// A question over a list of items, each with a check box, answered with an accepting button or 取消.
class TbsSkinCheckList : public QObject {
    Q_OBJECT
public:
    TbsSkinCheckList(QObject* parent, const QString& objectName);
    // False when cancelled; otherwise checked holds each item's box, in the items' order. On entry
    // checked says which boxes are shown checked.
    bool Execute(QWidget* owner, const QString& prompt, const QStringList& items, QList<bool>& checked);
    // The dialog Execute shows when no script answers: Title, the prompt, the items with their boxes,
    // and the buttons AcceptText and 取消.
    std::unique_ptr<QDialog> MakeDialog(QWidget* owner, const QString& prompt, const QStringList& items,
        const QList<bool>& checked) const;

    QString Title;
    QString AcceptText = QStringLiteral("确定");

    // Scripted answers: each sets the boxes of the items it is given and returns false to cancel.
    QList<std::function<bool(const QStringList& items, QList<bool>& checked)>> nextAnswers;
    int executions = 0;
    QStringList lastItems;     // what the last call offered, scripted or not
    QList<bool> lastShown;
    QString lastPrompt;
};

// Shows a folder in the system's file manager. While dialogs are scripted nothing opens: the
// folder is recorded in OpenedFolders() instead.
void OpenFolder(const QString& folder);
QStringList& OpenedFolders();
