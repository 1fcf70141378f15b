/*
 * Builds a captioned grid of radio buttons whose group ids equal the items' indexes, so the
 * checked id is the selected index.
 */
#include "Widgets.h"

#include <QGridLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent)
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        group_.addButton(button, i);
        // Items fill rows left to right: with 5 items in 2 columns, item 4 lands at row 2, column
        // 0.
        layout->addWidget(button, i / columns, i % columns);
    }
    group_.setExclusive(true);
}

int TRadioGroup::ItemIndex() const
{
    return group_.checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (QAbstractButton* b = group_.checkedButton()) {
        // An exclusive group will not uncheck its checked button, so exclusivity is lifted for
        // that moment.
        group_.setExclusive(false);
        b->setChecked(false);
        group_.setExclusive(true);
    }
    if (QAbstractButton* b = group_.button(index)) b->setChecked(true);
}

int TRadioGroup::Count() const
{
    return group_.buttons().size();
}
