/*
 * Wraps Qt's message box, check list, input dialog and file dialog in small objects. Each object
 * either shows the real dialog or, while dialogs are scripted, records the call and returns the
 * next queued answer. Every wrapper counts its calls and keeps what it was asked, so a caller can
 * drive the window without a person. A question with no queued answer behaves as if the user
 * declined or cancelled. One global flag, shared by all wrappers and OpenFolder, chooses the mode.
 * The file dialog is always Qt's own, with a proxy that formats its size and date columns in the
 * application's locale.
 */
#include "SkinLayer.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

namespace {
// Shared by every wrapper and by OpenFolder; false by default, so real dialogs are shown.
bool g_scripted = false;

// Qt's file list gives sizes and dates in the system's locale, English on a system set to
// English, whatever the application's own locale; these columns follow the application's.
class ChineseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Only the display text of the size and date columns changes; other roles, and a source that
    // is not a QFileSystemModel, pass through unchanged.
    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files) return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        // A directory's size keeps Qt's own text. QLocale() is the application's default locale,
        // not the system's.
        if (index.column() == kSizeColumn && !files->isDir(source)) return QLocale().formattedDataSize(files->size(source));
        if (index.column() == kDateColumn) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        return QIdentityProxyModel::data(index, role);
    }

private:
    // QFileSystemModel's column positions, with name at 0 and type at 2.
    static constexpr int kSizeColumn = 1, kDateColumn = 3;
};
}

bool DialogsScripted() { return g_scripted; }
void SetDialogsScripted(bool scripted) { g_scripted = scripted; }

TbsSkinMessage::TbsSkinMessage(QObject* parent) : QObject(parent)
{
    setObjectName("Mes");
}

MsgResult TbsSkinMessage::MessageDlg(QWidget* owner, const QString& text, MsgKind kind, const QString& caption)
{
    // Every message is recorded first, whether it is then shown or answered by script.
    messages.append({kind, text, caption});
    const bool question = kind == MsgKind::Confirmation || kind == MsgKind::SaveChanges;
    if (DialogsScripted()) {
        // A scripted information or error message returns Ok at once.
        if (!question) return MsgResult::Ok;
        if (nextAnswers.isEmpty()) {
            ++unscriptedQuestions;
            // An unanswered question is counted. SaveChanges answers Cancel and Confirmation
            // answers No.
            return kind == MsgKind::SaveChanges ? MsgResult::Cancel : MsgResult::No;
        }
        // Answers are consumed in the order they were queued.
        return nextAnswers.takeFirst();
    }
    QMessageBox box(owner);
    box.setText(text);
    switch (kind) {
    case MsgKind::Information:
    case MsgKind::PlainBox: box.setIcon(QMessageBox::Information); break;
    case MsgKind::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgKind::Confirmation:
    case MsgKind::SaveChanges: box.setIcon(QMessageBox::Question); break;
    }
    // With no caption, the title is 错误 for an error, 确认 for a question, and 信息 otherwise.
    box.setWindowTitle(caption.isEmpty() ? (kind == MsgKind::Error ? QStringLiteral("错误")
                                             : question ? QStringLiteral("确认") : QStringLiteral("信息"))
                                         : caption);
    if (kind == MsgKind::SaveChanges) {
        box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        box.button(QMessageBox::Save)->setText(QStringLiteral("保存(&S)"));
        box.button(QMessageBox::Discard)->setText(QStringLiteral("不保存(&N)"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
        // Save maps to Yes and Discard to No. Escape or closing the box falls to Cancel.
        switch (box.exec()) {
        case QMessageBox::Save: return MsgResult::Yes;
        case QMessageBox::Discard: return MsgResult::No;
        default: return MsgResult::Cancel;
        }
    }
    if (question) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
        // Closing the Yes/No box also yields No.
        return box.exec() == QMessageBox::Yes ? MsgResult::Yes : MsgResult::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
    return MsgResult::Ok;
}

TbsSkinCheckList::TbsSkinCheckList(QObject* parent, const QString& objectName) : QObject(parent)
{
    setObjectName(objectName);
}

bool TbsSkinCheckList::Execute(QWidget* owner, const QString& prompt, const QStringList& items, QList<bool>& checked)
{
    ++executions;
    // What was asked is kept before the mode check, so a scripted run can inspect it.
    lastItems = items;
    lastShown = checked;
    lastPrompt = prompt;
    if (DialogsScripted()) {
        if (nextAnswers.isEmpty()) return false;
        // A scripted answer is a callable that receives the items and checked, may change checked,
        // and returns whether the dialog was accepted.
        return nextAnswers.takeFirst()(items, checked);
    }
    const std::unique_ptr<QDialog> dialog = MakeDialog(owner, prompt, items, checked);
    // On cancel, checked is left as it came in.
    if (dialog->exec() != QDialog::Accepted) return false;
    // Found by the object name MakeDialog gives the list.
    const auto* list = dialog->findChild<QListWidget*>(QStringLiteral("CheckListItems"));
    // Bounded by both sizes, so items beyond checked's length are not written back.
    for (int i = 0; i < list->count() && i < checked.size(); ++i) checked[i] = list->item(i)->checkState() == Qt::Checked;
    return true;
}

std::unique_ptr<QDialog> TbsSkinCheckList::MakeDialog(QWidget* owner, const QString& prompt, const QStringList& items,
    const QList<bool>& checked) const
{
    auto dialog = std::make_unique<QDialog>(owner);
    dialog->setObjectName(objectName());
    dialog->setWindowTitle(Title);
    auto* layout = new QVBoxLayout(dialog.get());
    auto* label = new QLabel(prompt, dialog.get());
    label->setObjectName(QStringLiteral("CheckListPrompt"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    auto* list = new QListWidget(dialog.get());
    list->setObjectName(QStringLiteral("CheckListItems"));
    for (int i = 0; i < items.size(); ++i) {
        auto* item = new QListWidgetItem(items[i], list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // value(i) returns false past the end, so items beyond a shorter checked list start
        // unchecked.
        item->setCheckState(checked.value(i) ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog.get());
    buttons->button(QDialogButtonBox::Ok)->setText(AcceptText);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    layout->addWidget(buttons);
    dialog->resize(640, 420);
    return dialog;
}

TbsSkinInputDialog::TbsSkinInputDialog(QObject* parent) : QObject(parent)
{
    setObjectName("bsSkinInputDialog1");
}

bool TbsSkinInputDialog::InputQuery(QWidget* owner, const QString& caption, const QString& prompt, QString& value)
{
    return Query(owner, caption, prompt, value, false);
}

bool TbsSkinInputDialog::PasswordQuery(QWidget* owner, const QString& caption, const QString& prompt, QString& value)
{
    // Cleared first, so the dialog starts empty and a cancelled or unanswered query leaves value
    // empty.
    value.clear();
    return Query(owner, caption, prompt, value, true);
}

bool TbsSkinInputDialog::Query(QWidget* owner, const QString& caption, const QString& prompt, QString& value, bool hidden)
{
    ++queries;
    if (DialogsScripted()) {
        if (nextAnswers.isEmpty()) return false;
        auto answer = nextAnswers.takeFirst();
        // A queued nullopt acts as a cancel and leaves value as it was.
        if (!answer) return false;
        value = *answer;
        return true;
    }
    QInputDialog dialog(owner);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    // InputQuery opens with the caller's current value already filled in.
    dialog.setTextValue(value);
    if (hidden) dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted) return false;
    value = dialog.textValue();
    return true;
}

TbsSkinOpenDialog::TbsSkinOpenDialog(QObject* parent, const QString& name, bool save)
    : QObject(parent), Save(save)
{
    setObjectName(name);
}

bool TbsSkinOpenDialog::Execute(QWidget* owner)
{
    ++executions;
    if (DialogsScripted()) {
        if (nextAnswers.isEmpty()) return false;
        auto answer = nextAnswers.takeFirst();
        // A queued nullopt acts as a cancel; FileName keeps its earlier value.
        if (!answer) return false;
        FileName = *answer;
        return true;
    }
    const auto dialog = MakeDialog(owner);
    // An accepted dialog with no selection counts as cancelled, and FileName is kept.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return false;
    FileName = dialog->selectedFiles().first();
    return true;
}

QStringList& OpenedFolders()
{
    // Created on first call and kept for the program's life; it only gains entries in scripted
    // mode.
    static QStringList opened;
    return opened;
}

void OpenFolder(const QString& folder)
{
    if (DialogsScripted()) {
        OpenedFolders() << folder;
        return;
    }
    // Otherwise the folder is passed to the desktop's handler for local files.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

std::unique_ptr<QFileDialog> TbsSkinOpenDialog::MakeDialog(QWidget* owner) const
{
    auto dialog = std::make_unique<QFileDialog>(owner, Title);
    // Qt's own dialog, translated and with the columns below, on every platform: the system's
    // dialog speaks the system's language, which need not be Chinese.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setNameFilters(Filters);
    // The first filter is preselected.
    if (!Filters.isEmpty()) dialog->selectNameFilter(Filters.first());
    // Folder is checked before Save, so a folder dialog is shown even when Save is set.
    if (Folder) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else if (Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // Qt does not ask before an existing file is chosen; the caller decides what to do with
        // it.
        dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    if (!DefaultSuffix.isEmpty()) dialog->setDefaultSuffix(DefaultSuffix);
    // The proxy is parented to the dialog and is deleted along with it.
    dialog->setProxyModel(new ChineseFileColumns(dialog.get()));
    return dialog;
}
