// Small widgets the windows are built from.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

// A group box of radio items with one selected index (-1 when none).
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);
    int ItemIndex() const;
    // An index outside the items leaves no item selected.
    void SetItemIndex(int index);
    int Count() const;

private:
    QButtonGroup group_;
};
