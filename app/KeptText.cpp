/*
 * Keeps, beside a line edit, a tree cell or a combo item, the bytes a value was loaded from and
 * the text shown for them, and later gives back the bytes to write. Line edits carry the pair as
 * dynamic properties, while tree cells and combo items carry it as data under two private roles.
 * Choose returns the kept bytes only while the shown text equals the recorded text. Otherwise it
 * returns the shown text converted to GBK. GroupItemBytes finds an item by its text and never
 * converts.
 */
#include "KeptText.h"
#include "Gbk.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidgetItem>
#include <QVariant>

namespace {

// Roles of the kept bytes and of the text they were shown as; no other part of the tool uses them.
constexpr int kKeptBytesRole = Qt::UserRole + 40;
constexpr int kKeptTextRole = Qt::UserRole + 41;
constexpr const char* kKeptBytesProperty = "keptBytes";
constexpr const char* kKeptTextProperty = "keptText";

QByteArray AsBytes(std::string_view bytes)
{
    // The size is passed explicitly, so zero bytes inside the value are kept too.
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::optional<std::string> Choose(const QString& shown, const QVariant& keptText, const QVariant& keptBytes)
{
    // A text that is edited and then typed back exactly as loaded counts as unchanged, so it gets
    // the kept bytes again.
    if (keptBytes.isValid() && keptText.toString() == shown) return keptBytes.toByteArray().toStdString();
    return ToGbk(shown);
}

} // namespace

void KeepLoadedBytes(QLineEdit* edit, std::string_view bytes)
{
    edit->setProperty(kKeptBytesProperty, AsBytes(bytes));
    edit->setProperty(kKeptTextProperty, edit->text());
}

void KeepLoadedBytes(QTreeWidgetItem* row, int column, std::string_view bytes)
{
    row->setData(column, kKeptBytesRole, AsBytes(bytes));
    row->setData(column, kKeptTextRole, row->text(column));
}

void KeepLoadedBytes(QComboBox* box, int index, std::string_view bytes)
{
    box->setItemData(index, AsBytes(bytes), kKeptBytesRole);
    box->setItemData(index, box->itemText(index), kKeptTextRole);
}

std::optional<std::string> FieldBytes(const QLineEdit* edit)
{
    return Choose(edit->text(), edit->property(kKeptTextProperty), edit->property(kKeptBytesProperty));
}

std::optional<std::string> CellBytes(const QTreeWidgetItem* row, int column)
{
    return Choose(row->text(column), row->data(column, kKeptTextRole), row->data(column, kKeptBytesRole));
}

std::optional<std::string> ItemBytes(const QComboBox* box, int index)
{
    return Choose(box->itemText(index), box->itemData(index, kKeptTextRole), box->itemData(index, kKeptBytesRole));
}

std::optional<std::string> GroupItemBytes(const QComboBox* box, const QString& text)
{
    for (int i = 0; i < box->count(); ++i) {
        const QVariant bytes = box->itemData(i, kKeptBytesRole);
        if (bytes.isValid() && box->itemText(i) == text) return bytes.toByteArray().toStdString();
    }
    return std::nullopt;
}
