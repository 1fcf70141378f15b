// Tab 4: the about panel, hidden from the user, whose texts are decoded at start.
#include "Main.h"
#include "Gbk.h"

#include "tools/CreditTexts.h"
#include "util/EDcodeUnit.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>
#include <iterator>

// Builds the about tab: a "版本信息" box with six label-and-field rows, then a "版权声明" box with two
// wrapping notices, both stacked at the top of TabSheet4.
void TMainFrm::BuildAboutTab()
{
    auto* page = new QVBoxLayout(TabSheet4);
    auto* version = new QGroupBox(QStringLiteral("版本信息"), TabSheet4);
    auto* grid = new QGridLayout(version);
    // Each entry pairs a member pointer with its object name and label, so the loop both creates
    // the edit and stores it into the member; the order here fixes the grid rows, from
    // EditProductName at row 0 to EditBbsSite at row 5.
    const struct { QLineEdit** edit; const char* name; const char* label; } fields[] = {
        {&EditProductName, "EditProductName", "软件名称:"},
        {&EditVersion, "EditVersion", "软件版本:"},
        {&EditUpDateTime, "EditUpDateTime", "更新日期:"},
        {&EditProgram, "EditProgram", "程序制作:"},
        {&EditWebSite, "EditWebSite", "官 方 站:"},
        {&EditBbsSite, "EditBbsSite", "程 序 站:"},
    };
    int row = 0;
    for (const auto& f : fields) {
        *f.edit = new QLineEdit(version);
        (*f.edit)->setObjectName(f.name);
        (*f.edit)->setReadOnly(true);
        (*f.edit)->setFrame(false);
        // The labels are UTF-8 char literals, hence fromUtf8 rather than a QStringLiteral.
        grid->addWidget(new QLabel(QString::fromUtf8(f.label), version), row, 0);
        grid->addWidget(*f.edit, row, 1);
        ++row;
    }
    page->addWidget(version);

    auto* legal = new QGroupBox(QStringLiteral("版权声明"), TabSheet4);
    auto* notes = new QVBoxLayout(legal);
    auto* notice = new QLabel(QStringLiteral(
        "本软件由配置器开发组编写，版权归配置器开发组所有。未经许可，不得修改、反编译或用于出售。"), legal);
    notice->setObjectName("LegalNoticeLabel");
    auto* disclaimer = new QLabel(QStringLiteral(
        "免责声明：本软件仅供学习与交流使用，使用者自行承担因使用本软件所产生的一切后果，开发组不承担任何责任。"), legal);
    disclaimer->setObjectName("DisclaimerLabel");
    // Both notices are long single sentences; word wrap keeps them within the box width.
    for (QLabel* label : {notice, disclaimer}) {
        label->setWordWrap(true);
        notes->addWidget(label);
    }
    page->addWidget(legal);
    // The stretch takes the spare height so both boxes stay at the top of the tab.
    page->addStretch();
}

void TMainFrm::FillAboutFields()
{
    // A text that fails to decode leaves its field empty; the start goes on without a word.
    QLineEdit* const fields[] = {EditProductName, EditVersion, EditUpDateTime, EditProgram, EditWebSite, EditBbsSite};
    // fields[i] takes kStoredCreditTexts[i] by index, so the stored texts must be in the same
    // order as this array and hold at least its six entries.
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const CreditText credit = DecodeCreditText(kStoredCreditTexts[i]);
        // A decoded text is GBK bytes, turned into a QString by FromGbk; a failed decode clears
        // the field.
        fields[i]->setText(credit.ok ? FromGbk(credit.text) : QString());
    }
}
