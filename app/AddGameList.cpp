// The server entry dialog. It edits a copy of one row and hands the result to the main window,
// which owns the table; the group list is copied from the main window each time it opens.
#include "AddGameList.h"
#include "Gbk.h"
#include "ListChecks.h"
#include "Main.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

std::function<void(TAddGameListFrm*)> TAddGameListFrm::scriptedSession;

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    setLocale(QLocale::c());
}

void TSpinEdit::SetText(const QString& text)
{
    lineEdit()->setText(text);
}

namespace {

// Decimal digits with an optional sign, as the arrows can step them.
std::optional<qint64> StepNumber(const QString& text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    if (!ok || text.isEmpty() || text.front().isSpace() || text.back().isSpace()) return std::nullopt;
    return n;
}

} // namespace

int TSpinEdit::value() const
{
    const auto n = StepNumber(text());
    return n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max() ? int(*n) : 0;
}

void TSpinEdit::setValue(int value)
{
    SetText(QString::number(value));
}

void TSpinEdit::stepBy(int steps)
{
    const auto n = StepNumber(text());
    if (!n) return;
    const qint64 next = std::clamp<qint64>(*n + qint64(steps) * step_, std::numeric_limits<int>::min(),
        std::numeric_limits<int>::max());
    setValue(int(next));
    selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    if (isReadOnly() || !StepNumber(text())) return StepNone;
    return StepUpEnabled | StepDownEnabled;
}

// Every text is kept as typed: the dialog's check and the server list's rules judge it.
QValidator::State TSpinEdit::validate(QString&, int&) const
{
    return QValidator::Acceptable;
}

void TSpinEdit::fixup(QString&) const {}

namespace {

// The characters a server name may not hold: the launcher splits its list at "|", and the others
// are those a file name may not hold.
constexpr char kForbiddenNameChars[] = "\\/:*?\"<>|";

// Tests the bytes the name will be written with. A GBK character may end in "\" or "|" (its
// second byte), which the launcher would take as that character, so such a character is refused
// too; bytes below 20h and from 80h up always pass.
bool HasForbiddenNameByte(const QString& name)
{
    const auto forbidden = [](unsigned char c) {
        return c >= 0x20 && c < 0x80 && std::string_view(kForbiddenNameChars).find(char(c)) != std::string_view::npos;
    };
    if (const auto bytes = ToGbk(name)) {
        for (const char c : *bytes)
            if (forbidden(static_cast<unsigned char>(c))) return true;
        return false;
    }
    // A name that has no GBK form is refused when it is saved; here only its ASCII part matters.
    for (const QChar c : name)
        if (c.unicode() < 0x80 && forbidden(static_cast<unsigned char>(c.unicode()))) return true;
    return false;
}

} // namespace

TAddGameListFrm::TAddGameListFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName("AddGameListFrm");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint);
    setFixedSize(372, 225);
    setModal(true);

    auto* box = new QGroupBox(this);
    auto* grid = new QGridLayout(box);

    const auto makeEdit = [box](const char* name) {
        auto* edit = new QLineEdit(box);
        edit->setObjectName(name);
        return edit;
    };
    ServerNameEdt = makeEdit("ServerNameEdt");
    ServerIPEdt = makeEdit("ServerIPEdt");
    ServerPortEdt = new TSpinEdit(box);
    ServerPortEdt->setObjectName("ServerPortEdt");
    ServerPortEdt->setSingleStep(1);
    ServerPortEdt->setValue(7000);
    ServerNoticeURLEdt = makeEdit("ServerNoticeURLEdt");
    ServerHomeURLEdt = makeEdit("ServerHomeURLEdt");
    ServerArrayEdt = new QComboBox(box);
    ServerArrayEdt->setObjectName("ServerArrayEdt");
    ServerArrayEdt->setEditable(false);

    const struct { const char* label; QWidget* field; } rows[] = {
        {"服务器名称：", ServerNameEdt},
        {"服务器IP地址：", ServerIPEdt},
        {"服务器端口：", ServerPortEdt},
        {"公告地址：", ServerNoticeURLEdt},
        {"网站主页：", ServerHomeURLEdt},
        {"所属分组：", ServerArrayEdt},
    };
    int row = 0;
    for (const auto& r : rows) {
        grid->addWidget(new QLabel(QString::fromUtf8(r.label), box), row, 0, Qt::AlignRight);
        grid->addWidget(r.field, row, 1);
        ++row;
    }

    OK = new QPushButton(QStringLiteral("确定(&O)"), this);
    OK->setObjectName("OK");
    OK->setDefault(true);
    Cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    Cancel->setObjectName("Cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OK);
    buttons->addWidget(Cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addLayout(buttons);

    connect(OK, &QPushButton::clicked, this, &TAddGameListFrm::OKClick);
    connect(Cancel, &QPushButton::clicked, this, &TAddGameListFrm::CancelClick);
}

TAddGameListFrm::~TAddGameListFrm()
{
    if (AddGameListFrm == this) AddGameListFrm = nullptr;
}

void TAddGameListFrm::ClearFields()
{
    ServerArrayEdt->clear();
    ServerNameEdt->clear();
    ServerIPEdt->clear();
    ServerNoticeURLEdt->clear();
    ServerHomeURLEdt->clear();
}

void TAddGameListFrm::CopyGroupsFromMainWindow()
{
    QStringList groups;
    if (MainFrm) {
        groups.reserve(MainFrm->ComboBox1->count());
        for (int i = 0; i < MainFrm->ComboBox1->count(); ++i) groups << MainFrm->ComboBox1->itemText(i);
    }
    ServerArrayEdt->addItems(groups);
}

void TAddGameListFrm::ShowForAdd()
{
    setWindowTitle(QStringLiteral("增加服务器列表"));
    ClearFields();
    CopyGroupsFromMainWindow();
    ServerArrayEdt->setCurrentIndex(ServerArrayEdt->count() > 0 ? 0 : -1);
    mode_ = Mode::Add;
    ShowModal();
}

void TAddGameListFrm::ShowForChange(const QString& group, const QString& name, const QString& ip,
    const QString& port, const QString& notice, const QString& home)
{
    setWindowTitle(QStringLiteral("修改服务器列表"));
    ClearFields();
    ServerPortEdt->SetText(QString());
    ServerNameEdt->setText(name);
    ServerIPEdt->setText(ip);
    ServerPortEdt->SetText(port);
    ServerNoticeURLEdt->setText(notice);
    ServerHomeURLEdt->setText(home);
    CopyGroupsFromMainWindow();
    // A group deleted since the entry was made is not offered: the user must choose another.
    ServerArrayEdt->setCurrentIndex(ServerArrayEdt->findText(group, Qt::MatchExactly | Qt::MatchCaseSensitive));
    mode_ = Mode::Change;
    ShowModal();
}

int TAddGameListFrm::ShowModal()
{
    if (DialogsScripted()) {
        setResult(QDialog::Rejected);
        if (scriptedSession) scriptedSession(this);
        return result();
    }
    return exec();
}

bool TAddGameListFrm::ValidateEntry()
{
    const auto fail = [](const char* message, QWidget* field) {
        MainFrm->ShowInfo(QString::fromUtf8(message));
        field->setFocus();
        return false;
    };
    if (ServerArrayEdt->currentIndex() < 0 || ServerArrayEdt->currentText().isEmpty())
        return fail("请选择服务器分组", ServerArrayEdt);
    if (ServerNameEdt->text().isEmpty()) return fail("请添写服务器名称", ServerNameEdt);
    if (HasForbiddenNameByte(ServerNameEdt->text())) {
        MainFrm->Mes->MessageDlg(this,
            QStringLiteral("服务器名称不能包含下列任何字符之一：\r\n          ") + QString::fromLatin1(kForbiddenNameChars),
            MsgKind::PlainBox, QStringLiteral("提示"));
        ServerNameEdt->setFocus();
        return false;
    }
    if (ServerIPEdt->text().isEmpty()) return fail("请添写服务器IP地址", ServerIPEdt);
    if (ServerPortEdt->text().isEmpty()) return fail("请添写服务器端口", ServerPortEdt);
    if (ServerNoticeURLEdt->text().isEmpty()) return fail("请添写服务器公告地址", ServerNoticeURLEdt);
    if (ServerHomeURLEdt->text().isEmpty()) return fail("请添写服务器主页地址", ServerHomeURLEdt);
    // Every field becomes one "|"-separated field of a line of List.txt: a "|" or a line break
    // inside would make the launcher read the following fields in the wrong places.
    const struct { QString text; const char* label; QWidget* field; } fields[] = {
        {ServerArrayEdt->currentText(), "所属分组", ServerArrayEdt},
        {ServerNameEdt->text(), "服务器名称", ServerNameEdt},
        {ServerIPEdt->text(), "服务器IP地址", ServerIPEdt},
        {ServerPortEdt->text(), "服务器端口", ServerPortEdt},
        {ServerNoticeURLEdt->text(), "公告地址", ServerNoticeURLEdt},
        {ServerHomeURLEdt->text(), "网站主页", ServerHomeURLEdt},
    };
    for (const auto& f : fields) {
        if (const auto problem = ServerFieldTextProblem(f.text)) {
            MainFrm->ShowInfo(QString::fromUtf8(f.label) + FieldProblemText(*problem));
            f.field->setFocus();
            return false;
        }
    }
    // The row as the launcher will read it: the rules the list file is checked with before it is
    // published (port range, addresses, a group read as a comment, the line's length). A text
    // without a GBK form (a value kept byte for byte from Config.ini, or one the save will name)
    // stands in with "?" for each character outside ASCII, so the other fields are still checked.
    ServerEntry entry;
    std::string* bytes[] = {&entry.group, &entry.name, &entry.ip, &entry.port, &entry.notice, &entry.home};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (auto gbk = ToGbk(fields[i].text)) {
            *bytes[i] = std::move(*gbk);
            continue;
        }
        for (const QChar c : fields[i].text) bytes[i]->push_back(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
    }
    if (const auto bad = CheckServerEntry(entry)) {
        const auto& f = fields[static_cast<int>(bad->field)];
        MainFrm->ShowInfo(QString::fromUtf8(f.label) + FieldProblemText(bad->problem));
        f.field->setFocus();
        return false;
    }
    return true;
}

void TAddGameListFrm::OKClick()
{
    if (!ValidateEntry()) return;
    const QString ip = ServerIPEdt->text();
    const QString port = ServerPortEdt->text();
    const QString notice = ServerNoticeURLEdt->text();
    const QString home = ServerHomeURLEdt->text();
    const QString name = ServerNameEdt->text();
    const QString group = ServerArrayEdt->currentText();
    if (mode_ == Mode::Add)
        MainFrm->AddServerEntry(group, name, ip, port, notice, home);
    else
        MainFrm->UpdateServerEntry(group, name, ip, port, notice, home);
    accept();
}

void TAddGameListFrm::CancelClick()
{
    reject();
}
