// Settings values whose bytes are not valid GBK are shown as well as they can be (what cannot be
// decoded shows as U+FFFD), and the bytes they were loaded from are kept with the control: while
// the text shown is unchanged, those bytes, not the text, are what gets written.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

class QComboBox;
class QLineEdit;
class QTreeWidgetItem;

// Call after the control shows the text decoded from bytes.
void KeepLoadedBytes(QLineEdit* edit, std::string_view bytes);
void KeepLoadedBytes(QTreeWidgetItem* row, int column, std::string_view bytes);
void KeepLoadedBytes(QComboBox* box, int index, std::string_view bytes);

// The bytes to write: the kept ones while the text is as loaded, else the text in GBK (nullopt
// when it holds a character GBK cannot hold).
std::optional<std::string> FieldBytes(const QLineEdit* edit);
std::optional<std::string> CellBytes(const QTreeWidgetItem* row, int column);
std::optional<std::string> ItemBytes(const QComboBox* box, int index);

// The kept bytes of the group list's item showing text, if any (a row made with that group).
std::optional<std::string> GroupItemBytes(const QComboBox* box, const QString& text);
