// Tab 2 through the real window and entry dialog: groups, the server table, the entry dialog's
// checks, the ServerList settings and List.txt as the launcher reads it back.
#include "AddGameList.h"
#include "AppTestSupport.h"
#include "Gbk.h"

#include "util/ListFiles.h"

#include <QPointer>
#include <QTreeWidgetItem>

using Row = QStringList;   // group, name, ip, port, notice, home

class ServerListTabTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test function and drops the session hook, whose lambdas capture the finished
    // test's locals by reference and must not be called by a later test.
    void cleanup() { TAddGameListFrm::scriptedSession = nullptr; }

    void addGroup_data();
    void addGroup();
    void deleteGroup_data();
    void deleteGroup();
    void deletingAGroupKeepsItsEntries();

    void addChangeAndDeleteEntries();
    void changeAndDeleteNeedASelectedRow();
    void changingAnEntryWhoseGroupWasDeleted();
    void addWithNoGroupsStopsAtTheGroupCheck();
    void dialogLifeCycle();
    void validateEntryChecksInOrder_data();
    void validateEntryChecksInOrder();
    void namesThatPassTheCharacterCheck_data();
    void namesThatPassTheCharacterCheck();
    void dialogRefusesWhatAListFieldCannotCarry_data();
    void dialogRefusesWhatAListFieldCannotCarry();
    void groupInputRefusesWhatAListFieldCannotCarry_data();
    void groupInputRefusesWhatAListFieldCannotCarry();
    void portFieldKeepsWhatWasTypedOrLoaded_data();
    void portFieldKeepsWhatWasTypedOrLoaded();
    void portArrowsStepANumber();

    void saveThenReload();
    void keysBeyondTheCountsAreNeverRead();
    void saveFailureIsShownAndNotConfirmed();
    void groupCountZeroLoadsNoGroups();
    void hostileCounts_data();
    void hostileCounts();
    void textThatCannotBeStoredIsRefused_data();
    void textThatCannotBeStoredIsRefused();

    void exampleRowGivesExactPlainText();
    void onlyTheLastRowLosesTrailingSpaces();
    void emptyTableLeavesListTxtUntouched();
    void unwritableListTxtIsReported();
    void generationRefusesRowsTheLauncherMisreads_data();
    void generationRefusesRowsTheLauncherMisreads();
    void rowsLoadedFromSettingsAreCheckedAtGeneration();
    void launcherReadsWhatWasWritten_data();
    void launcherReadsWhatWasWritten();
    void tenThousandRowsSurviveSaveLoadAndGenerate();

private:
    // The six column texts of row r in Row order; r must name an existing row.
    static Row rowAt(const TMainFrm& f, int r)
    {
        Row row;
        for (int c = 0; c < 6; ++c) row << f.ListView1->topLevelItem(r)->text(c);
        return row;
    }
    // The group names in the main window's group box, in list order.
    static QStringList groupsOf(const TMainFrm& f)
    {
        QStringList groups;
        for (int i = 0; i < f.ComboBox1->count(); ++i) groups << f.ComboBox1->itemText(i);
        return groups;
    }
    // Puts rows straight into the table through AddServerEntry, skipping the entry dialog and its
    // checks, so tests can hold rows the dialog would refuse.
    static void addRows(TMainFrm& f, const QList<Row>& rows)
    {
        for (const Row& r : rows) f.AddServerEntry(r[0], r[1], r[2], r[3], r[4], r[5]);
    }
    static void select(TMainFrm& f, int r) { f.ListView1->setCurrentItem(f.ListView1->topLevelItem(r)); }
    // Chooses the group by its text, so a text not in the dialog's list leaves no group selected
    // (-1). The port goes through the edit's SetText, which keeps the text as given.
    static void fillDialog(TAddGameListFrm* d, const Row& r)
    {
        d->ServerArrayEdt->setCurrentIndex(d->ServerArrayEdt->findText(r[0]));
        d->ServerNameEdt->setText(r[1]);
        d->ServerIPEdt->setText(r[2]);
        d->ServerPortEdt->SetText(r[3]);
        d->ServerNoticeURLEdt->setText(r[4]);
        d->ServerHomeURLEdt->setText(r[5]);
    }
    // The plain list text the launcher gets from List.txt.
    static QByteArray plainListText(const MainWindowFixture& fx)
    {
        // Undoes the scrambling of List.txt with the list key, giving the plain lines the launcher
        // works on.
        const QByteArray file = fx.read("List.txt");
        const auto plain = DescrambleListFile(file.toStdString(), ListKey());
        return QByteArray::fromStdString(plain);
    }
};

// ---- Groups

void ServerListTabTest::addGroup_data()
{
    // answers are the scripted replies to the group input, std::nullopt standing for cancel;
    // groups and current describe the box afterwards, and errors counts the refusals. The window
    // starts with 电信服务器 and 网通服务器, index 0 selected.
    QTest::addColumn<QList<std::optional<QString>>>("answers");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("errors");
    using A = QList<std::optional<QString>>;
    const QString tel = QStringLiteral("电信服务器"), net = QStringLiteral("网通服务器");
    QTest::newRow("new group is appended and selected") << A{QStringLiteral("双线服务器")}
                                                        << QStringList{tel, net, QStringLiteral("双线服务器")} << 2 << 0;
    QTest::newRow("duplicate is refused") << A{net} << QStringList{tel, net} << 0 << 1;
    // Names that differ only in letter case are separate groups, so all three are added and the
    // last, index 4, is selected.
    QTest::newRow("letter case makes another group") << A{"Zone", "zone", "ZONE"}
                                                     << QStringList{tel, net, "Zone", "zone", "ZONE"} << 4 << 0;
    // The second "Zone" is refused, and the first stays selected at index 2.
    QTest::newRow("same text added twice") << A{"Zone", "Zone"} << QStringList{tel, net, "Zone"} << 2 << 1;
    QTest::newRow("empty answer adds nothing") << A{QString()} << QStringList{tel, net} << 0 << 0;
    QTest::newRow("cancel adds nothing") << A{std::nullopt} << QStringList{tel, net} << 0 << 0;
}

void ServerListTabTest::addGroup()
{
    QFETCH(QList<std::optional<QString>>, answers);
    QFETCH(QStringList, groups);
    QFETCH(int, current);
    QFETCH(int, errors);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    // One click of the add button per answer; the check below shows each answer was asked for.
    for (const auto& answer : answers) {
        f.bsSkinInputDialog1->nextAnswers << answer;
        f.AddArrayBtn->click();
    }
    QVERIFY(f.bsSkinInputDialog1->nextAnswers.isEmpty());
    QCOMPARE(groupsOf(f), groups);
    QCOMPARE(f.ComboBox1->currentIndex(), current);
    QCOMPARE(f.Mes->messages.size(), errors);
    // Every refusal is the same duplicate error.
    for (const MessageRecord& m : f.Mes->messages) {
        QCOMPARE(m.kind, MsgKind::Error);
        QCOMPARE(m.text, QStringLiteral("此服务器分组已在列表中！！！"));
    }
}

void ServerListTabTest::deleteGroup_data()
{
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("currentAfter");
    // After deleting index i, the group before it (i − 1) is selected; deleting index 0 leaves
    // nothing selected (-1), even with groups left. Answering No changes neither the list nor the
    // selection.
    QTest::newRow("middle, yes: the one before") << QStringList{"a", "b", "c"} << 1 << true << QStringList{"a", "c"} << 0;
    QTest::newRow("last, yes: the one before") << QStringList{"a", "b", "c"} << 2 << true << QStringList{"a", "b"} << 1;
    QTest::newRow("first, yes: none selected") << QStringList{"a", "b", "c"} << 0 << true << QStringList{"b", "c"} << -1;
    QTest::newRow("only group, yes: list empty") << QStringList{"a"} << 0 << true << QStringList{} << -1;
    QTest::newRow("no keeps everything") << QStringList{"a", "b", "c"} << 1 << false << QStringList{"a", "b", "c"} << 1;
}

void ServerListTabTest::deleteGroup()
{
    QFETCH(QStringList, groups);
    QFETCH(int, selected);
    QFETCH(bool, yes);
    QFETCH(QStringList, after);
    QFETCH(int, currentAfter);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    // Replaces the starting groups, so each case sets its own list and selection.
    f.ComboBox1->clear();
    f.ComboBox1->addItems(groups);
    f.ComboBox1->setCurrentIndex(selected);
    f.Mes->nextAnswers << (yes ? MsgResult::Yes : MsgResult::No);
    f.DelArrayBtn->click();
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(f.Mes->messages[0].kind, MsgKind::Confirmation);
    // The confirmation names the group being deleted in brackets.
    QCOMPARE(f.Mes->messages[0].text, QStringLiteral("是否确定删除分组 [") + groups[selected] + QStringLiteral("] 信息？"));
    QCOMPARE(groupsOf(f), after);
    QCOMPARE(f.ComboBox1->currentIndex(), currentAfter);
}

void ServerListTabTest::deletingAGroupKeepsItsEntries()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    const Row row{QStringLiteral("电信服务器"), "S", "1.2.3.4", "7000", "http://n/", "http://h/"};
    addRows(f, {row});
    // Two Yes answers are queued for one click. The first deletes 电信服务器 at index 0, leaving 网通服务器
    // with none selected; the second stays queued, so any later question would take it.
    f.Mes->nextAnswers << MsgResult::Yes << MsgResult::Yes;
    f.DelArrayBtn->click();
    QCOMPARE(f.ComboBox1->currentIndex(), -1);

    // With no group selected, or none left, deleting asks nothing and says what is missing.
    const auto refusedWithoutQuestion = [&] {
        f.Mes->messages.clear();
        f.DelArrayBtn->click();
        QCOMPARE(f.Mes->messages.size(), 1);
        QCOMPARE(f.Mes->messages[0].kind, MsgKind::Error);
        QCOMPARE(f.Mes->messages[0].text, QStringLiteral("请选择你要删除的信息！"));
        // The spare answer is still queued, proving no confirmation was asked.
        QCOMPARE(f.Mes->nextAnswers.size(), 1);
    };
    refusedWithoutQuestion();
    QCOMPARE(f.ComboBox1->count(), 1);

    // Selecting the last group lets the spare Yes delete it, and the table row still carries the
    // deleted group's name.
    f.ComboBox1->setCurrentIndex(0);
    f.DelArrayBtn->click();
    QCOMPARE(f.ComboBox1->count(), 0);
    QCOMPARE(rowAt(f, 0), row);
    // A fresh Yes is queued so the empty-list refusal can show it goes unused too.
    f.Mes->nextAnswers << MsgResult::Yes;
    refusedWithoutQuestion();
}

// ---- Entries and the entry dialog

void ServerListTabTest::addChangeAndDeleteEntries()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    // first uses 网通服务器, so its group differs from the one the add dialog preselects.
    const Row first{QStringLiteral("网通服务器"), QStringLiteral("一区"), "1.2.3.4", "7000", "http://n/1", "http://h/1"};
    const Row second{QStringLiteral("电信服务器"), "Two", "host.example", "7100", "http://n/2", "http://h/2"};

    QString caption;
    QStringList offered;
    QString port, group;
    // The session runs with the open dialog in place of a user. Before filling the add dialog, it
    // records the caption, the groups offered (the main window's), the preselected first group and
    // the port edit's starting 7000.
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        caption = d->windowTitle();
        offered.clear();
        for (int i = 0; i < d->ServerArrayEdt->count(); ++i) offered << d->ServerArrayEdt->itemText(i);
        port = d->ServerPortEdt->text();
        group = d->ServerArrayEdt->currentText();
        fillDialog(d, first);
        d->OK->click();
    };
    f.AddGameList->click();
    QCOMPARE(caption, QStringLiteral("增加服务器列表"));
    QCOMPARE(offered, groupsOf(f));
    QCOMPARE(group, QStringLiteral("电信服务器"));  // the first group
    QCOMPARE(port, QStringLiteral("7000"));
    QCOMPARE(f.ListView1->topLevelItemCount(), 1);
    QCOMPARE(rowAt(f, 0), first);

    // The port is handed on as the edit shows it, whatever the user typed.
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        fillDialog(d, second);
        d->ServerPortEdt->SetText("7100");
        d->OK->click();
    };
    f.AddGameList->click();
    QCOMPARE(f.ListView1->topLevelItemCount(), 2);
    QCOMPARE(rowAt(f, 1), second);

    // Change: the dialog shows the selected row and writes back into it.
    const Row changed{QStringLiteral("电信服务器"), QStringLiteral("一区改"), "5.6.7.8", "7200", "http://n/x", "http://h/x"};
    Row shown;
    // The change dialog opens filled from the selected row. shown reads it back before the new
    // values go in, and OK writes them into that same row, leaving row 1 alone.
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        caption = d->windowTitle();
        shown = Row{d->ServerArrayEdt->currentText(), d->ServerNameEdt->text(), d->ServerIPEdt->text(),
            d->ServerPortEdt->text(), d->ServerNoticeURLEdt->text(), d->ServerHomeURLEdt->text()};
        fillDialog(d, changed);
        d->OK->click();
    };
    select(f, 0);
    f.ChangeGameList->click();
    QCOMPARE(caption, QStringLiteral("修改服务器列表"));
    QCOMPARE(shown, first);
    QCOMPARE(rowAt(f, 0), changed);
    QCOMPARE(rowAt(f, 1), second);

    // Cancel changes nothing.
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        // The same session serves a change of row 1 and an add: Cancel discards the typed name in
        // both, so the table keeps two rows and row 1 as it was.
        d->ServerNameEdt->setText("ignored");
        d->Cancel->click();
    };
    select(f, 1);
    f.ChangeGameList->click();
    f.AddGameList->click();
    QCOMPARE(f.ListView1->topLevelItemCount(), 2);
    QCOMPARE(rowAt(f, 1), second);

    // Delete takes the selected row at once and leaves none selected.
    select(f, 0);
    // Delete asks no confirmation: the message count stays where it was.
    const int messagesBefore = f.Mes->messages.size();
    f.DelGameList->click();
    QCOMPARE(f.Mes->messages.size(), messagesBefore);
    QCOMPARE(f.ListView1->topLevelItemCount(), 1);
    QCOMPARE(rowAt(f, 0), second);
    QVERIFY(f.ListView1->selectedItems().isEmpty());
    // The table is left repainting after the delete.
    QVERIFY(f.ListView1->updatesEnabled());
}

void ServerListTabTest::changeAndDeleteNeedASelectedRow()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    addRows(f, {{"G", "S", "1.2.3.4", "7000", "http://n/", "http://h/"}});
    // With no selection, both change and delete refuse with an error; the session counter shows
    // the dialog never opened.
    f.ListView1->clearSelection();
    int sessions = 0;
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm*) { ++sessions; };

    f.ChangeGameList->click();
    QCOMPARE(sessions, 0);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QCOMPARE(fx.lastMessage().text, QStringLiteral("请选择你要修改的信息！"));

    f.DelGameList->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QCOMPARE(fx.lastMessage().text, QStringLiteral("请选择你要删除的信息！"));
    QCOMPARE(f.ListView1->topLevelItemCount(), 1);

    // A row gone while the dialog is open is not replaced by another one.
    f.UpdateServerEntry("X", "X", "X", "X", "X", "X");
    // UpdateServerEntry, called with no selected row, writes into none, so the only row keeps its
    // values.
    QCOMPARE(rowAt(f, 0), (Row{"G", "S", "1.2.3.4", "7000", "http://n/", "http://h/"}));
}

void ServerListTabTest::changingAnEntryWhoseGroupWasDeleted()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    addRows(f, {{"gone", "S", "1.2.3.4", "7000", "http://n/", "http://h/"}});
    select(f, 0);
    // Starts at 99, so a session that never ran is told apart from the -1 it should see.
    int current = 99;
    QStringList messages, focus;
    // The row's group "gone" is not in the list, so the dialog opens with no group chosen. The
    // first OK is refused with the group message and focus on the group box. The second, after
    // choosing index 1 (网通服务器), is accepted and writes that group into the row.
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        current = d->ServerArrayEdt->currentIndex();
        d->OK->click();
        messages << MainFrm->Mes->messages.last().text;
        focus << (d->focusWidget() ? d->focusWidget()->objectName() : QString());
        d->ServerArrayEdt->setCurrentIndex(1);
        d->OK->click();
    };
    f.ChangeGameList->click();
    QCOMPARE(current, -1);
    QCOMPARE(messages, QStringList{QStringLiteral("请选择服务器分组")});
    QCOMPARE(focus, QStringList{"ServerArrayEdt"});
    QCOMPARE(rowAt(f, 0), (Row{QStringLiteral("网通服务器"), "S", "1.2.3.4", "7000", "http://n/", "http://h/"}));
}

void ServerListTabTest::addWithNoGroupsStopsAtTheGroupCheck()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    f.ComboBox1->clear();
    // Starts true, so the check below also fails if the session never ran.
    bool closed = true;
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        // With no groups, the empty group text finds nothing, so the group check refuses OK
        // although every other field is filled.
        fillDialog(d, {"", "S", "1.2.3.4", "7000", "http://n/", "http://h/"});
        d->OK->click();
        closed = d->result() == QDialog::Accepted;
    };
    f.AddGameList->click();
    QVERIFY(!closed);
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().text, QStringLiteral("请选择服务器分组"));
    QCOMPARE(f.ListView1->topLevelItemCount(), 0);
}

void ServerListTabTest::dialogLifeCycle()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    addRows(f, {{QStringLiteral("电信服务器"), "S", "1.2.3.4", "1234", "http://n/", "http://h/"}});

    // A change uses the instance made at start and destroys it afterwards.
    auto* const made0 = new TAddGameListFrm(&f);
    QPointer<TAddGameListFrm> atStart = made0;
    AddGameListFrm = made0;
    const void* used = nullptr;
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) { used = d; };
    select(f, 0);
    f.ChangeGameList->click();
    QVERIFY(used == made0);
    QVERIFY(atStart.isNull());
    QCOMPARE(AddGameListFrm, nullptr);

    // Without an instance, a change makes one; it too is gone afterwards.
    QPointer<TAddGameListFrm> made;
    // With the global empty, the change makes its own dialog, keeps it in the global while open,
    // then deletes it and clears the global.
    bool madeIsGlobal = false;
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        made = d;
        madeIsGlobal = AddGameListFrm == d;
    };
    f.ChangeGameList->click();
    QVERIFY(madeIsGlobal);
    QVERIFY(made.isNull());
    QCOMPARE(AddGameListFrm, nullptr);

    // Every add gets a fresh dialog: the port of an earlier change does not carry over.
    QString port;
    QPointer<TAddGameListFrm> added;
    // The first add sets the port to 9999, yet the second still starts at 7000, so adds never
    // share one dialog; each is deleted after use.
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        added = d;
        port = d->ServerPortEdt->text();
        d->ServerPortEdt->setValue(9999);
    };
    f.AddGameList->click();
    QCOMPARE(port, QStringLiteral("7000"));
    QVERIFY(added.isNull());
    f.AddGameList->click();
    QCOMPARE(port, QStringLiteral("7000"));

    // A dialog made outside the window shows the defaults: 372 by 225, port 7000 stepping by 1, a
    // group box that cannot be typed into, and buttons carrying the O and C mnemonics.
    TAddGameListFrm probe;
    QCOMPARE(probe.size(), QSize(372, 225));
    QCOMPARE(probe.ServerPortEdt->value(), 7000);
    QCOMPARE(probe.ServerPortEdt->singleStep(), 1);
    QVERIFY(!probe.ServerArrayEdt->isEditable());
    QCOMPARE(probe.OK->text(), QStringLiteral("确定(&O)"));
    QCOMPARE(probe.Cancel->text(), QStringLiteral("取消(&C)"));
}

void ServerListTabTest::validateEntryChecksInOrder_data()
{
    QTest::addColumn<int>("firstBad");      // index of the first field made invalid: 0 group … 6 home
    QTest::addColumn<QString>("badName");   // for the character check
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    // The character refusal text, with a CRLF and spaces before the nine forbidden characters.
    const QString plainBox = QStringLiteral("服务器名称不能包含下列任何字符之一：\r\n          \\/:*?\"<>|");
    // Each case also empties every field checked after it, so only the order picks the message.
    QTest::newRow("1 group") << 0 << QString() << QStringLiteral("请选择服务器分组") << "ServerArrayEdt";
    QTest::newRow("2 name") << 1 << QString() << QStringLiteral("请添写服务器名称") << "ServerNameEdt";
    // A range-for over a QByteArray walks its size, which leaves out the terminating NUL, so this
    // adds one row per forbidden character, nine in all.
    for (const char c : QByteArray("\\/:*?\"<>|"))
        QTest::newRow(QByteArray("3 name holds ") + c) << 2 << QStringLiteral("a%1b").arg(QChar::fromLatin1(c)) << plainBox << "ServerNameEdt";
    // A GBK character whose second byte is "|" (亅, 81h 7Ch) would split the line for the launcher.
    QTest::newRow("3 name holds 81 7C") << 2 << QStringLiteral("亅") << plainBox << "ServerNameEdt";
    QTest::newRow("4 ip") << 3 << QString() << QStringLiteral("请添写服务器IP地址") << "ServerIPEdt";
    QTest::newRow("5 port") << 4 << QString() << QStringLiteral("请添写服务器端口") << "ServerPortEdt";
    QTest::newRow("6 notice") << 5 << QString() << QStringLiteral("请添写服务器公告地址") << "ServerNoticeURLEdt";
    QTest::newRow("7 home") << 6 << QString() << QStringLiteral("请添写服务器主页地址") << "ServerHomeURLEdt";
}

void ServerListTabTest::validateEntryChecksInOrder()
{
    QFETCH(int, firstBad);
    QFETCH(QString, badName);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    f.Mes->messages.clear();
    QString focused;
    bool accepted = true;
    // Starts from a valid row, then spoils every field from firstBad to 6. For example, firstBad 3
    // clears IP, port, notice and home while group and name stay valid, so the IP message is
    // expected. Case 2 also runs for firstBad 0 and 1, setting the name to the null badName, so
    // the name stays empty.
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        fillDialog(d, {QStringLiteral("网通服务器"), "S", "1.2.3.4", "7000", "http://n/", "http://h/"});
        for (int field = firstBad; field <= 6; ++field) {
            switch (field) {
            case 0: d->ServerArrayEdt->setCurrentIndex(-1); break;
            case 1: d->ServerNameEdt->clear(); break;
            case 2: d->ServerNameEdt->setText(badName); break;
            case 3: d->ServerIPEdt->clear(); break;
            // The port is emptied through SetText, the same setter fillDialog uses.
            case 4: d->ServerPortEdt->SetText(QString()); break;
            case 5: d->ServerNoticeURLEdt->clear(); break;
            case 6: d->ServerHomeURLEdt->clear(); break;
            }
        }
        d->OK->click();
        focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
        // Whether OK closed the dialog as accepted; a refusal leaves it open.
        accepted = d->result() == QDialog::Accepted;
    };
    f.AddGameList->click();
    QVERIFY(!accepted);
    QCOMPARE(f.Mes->messages.size(), 1);
    const MessageRecord m = f.Mes->messages[0];
    QCOMPARE(m.text, message);
    // Only the character check uses a plain box captioned 提示; every other refusal is an
    // information message.
    if (firstBad == 2) {
        QCOMPARE(m.kind, MsgKind::PlainBox);
        QCOMPARE(m.caption, QStringLiteral("提示"));
    } else {
        QCOMPARE(m.kind, MsgKind::Information);
    }
    QCOMPARE(focused, focus);
    QCOMPARE(f.ListView1->topLevelItemCount(), 0);
}

void ServerListTabTest::namesThatPassTheCharacterCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("GB2312 characters") << QStringLiteral("电信一区（新）");
    QTest::newRow("other punctuation") << QStringLiteral("[S1] #1 - 'x' & y.z");
}

// These names must pass every check: no message at all, and the row keeps the name exactly.
void ServerListTabTest::namesThatPassTheCharacterCheck()
{
    QFETCH(QString, name);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        fillDialog(d, {QStringLiteral("电信服务器"), name, "1.2.3.4", "7000", "http://n/", "http://h/"});
        d->OK->click();
    };
    f.AddGameList->click();
    QVERIFY(f.Mes->messages.isEmpty());
    QCOMPARE(f.ListView1->topLevelItemCount(), 1);
    QCOMPARE(rowAt(f, 0)[1], name);
}

// Every field of the dialog becomes a "|"-separated field of List.txt.
void ServerListTabTest::dialogRefusesWhatAListFieldCannotCarry_data()
{
    QTest::addColumn<int>("field");   // 0 group … 5 home, in the order of Row
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    // The dialog offers the main window's groups, so "G|x" can be chosen only because the test
    // adds it to that list below.
    QTest::newRow("bar in group") << 0 << "G|x" << QStringLiteral("所属分组不能包含字符 |") << "ServerArrayEdt";
    QTest::newRow("line feed in name") << 1 << "a\nb" << QStringLiteral("服务器名称不能包含换行符、TAB等控制字符") << "ServerNameEdt";
    QTest::newRow("bar in ip") << 2 << "1.2.3.4|x" << QStringLiteral("服务器IP地址不能包含字符 |") << "ServerIPEdt";
    QTest::newRow("bar in port") << 3 << "70|00" << QStringLiteral("服务器端口不能包含字符 |") << "ServerPortEdt";
    // 亅 holds no "|" as a character, yet the notice check still refuses it.
    QTest::newRow("bar as second byte in notice") << 4 << QStringLiteral("亅") << QStringLiteral("公告地址不能包含字符 |") << "ServerNoticeURLEdt";
    QTest::newRow("TAB in home") << 5 << "h\tx" << QStringLiteral("网站主页不能包含换行符、TAB等控制字符") << "ServerHomeURLEdt";
    QTest::newRow("carriage return in home") << 5 << "h\r" << QStringLiteral("网站主页不能包含换行符、TAB等控制字符") << "ServerHomeURLEdt";
}

void ServerListTabTest::dialogRefusesWhatAListFieldCannotCarry()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    f.ComboBox1->addItem("G|x");  // as a settings file may hold it
    Row row{QStringLiteral("电信服务器"), "S", "1.2.3.4", "7000", "http://n/", "http://h/"};
    // Exactly one field per case holds the bad text; the others stay valid.
    row[field] = text;
    QString focused;
    bool accepted = true;
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        fillDialog(d, row);
        d->OK->click();
        focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
        accepted = d->result() == QDialog::Accepted;
    };
    f.AddGameList->click();
    QVERIFY(!accepted);
    QCOMPARE(f.Mes->messages.size(), 1);
    // Dialog refusals are information messages, whereas the group input's refusals below are
    // errors.
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    QCOMPARE(fx.lastMessage().text, message);
    QCOMPARE(focused, focus);
    QCOMPARE(f.ListView1->topLevelItemCount(), 0);
}

void ServerListTabTest::groupInputRefusesWhatAListFieldCannotCarry_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("message");
    QTest::newRow("bar") << "G|x" << QStringLiteral("服务器分组不能包含字符 |");
    QTest::newRow("bar as second byte") << QStringLiteral("亅区") << QStringLiteral("服务器分组不能包含字符 |");
    QTest::newRow("line feed") << "a\nb" << QStringLiteral("服务器分组不能包含换行符、TAB等控制字符");
}

void ServerListTabTest::groupInputRefusesWhatAListFieldCannotCarry()
{
    QFETCH(QString, group);
    QFETCH(QString, message);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    // The group input refuses before anything is added: an error, no new group, and focus back on
    // the group box.
    f.bsSkinInputDialog1->nextAnswers << group;
    f.AddArrayBtn->click();
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QCOMPARE(fx.lastMessage().text, message);
    QCOMPARE(groupsOf(f), (QStringList{QStringLiteral("电信服务器"), QStringLiteral("网通服务器")}));
    QCOMPARE(f.focusWidget(), f.ComboBox1);
}

// The port is taken as text, exactly as the field shows it: leaving the field (focus out, Enter)
// never puts an earlier value back or turns a loaded text into a number. A text that is not a
// port the launcher can use is then refused at the field, still showing what was there.
void ServerListTabTest::portFieldKeepsWhatWasTypedOrLoaded_data()
{
    QTest::addColumn<QString>("loaded");   // the row's port; empty: the dialog adds a row
    QTest::addColumn<QString>("typed");    // replaces the text unless null
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::addColumn<QString>("port");     // the field's text at OK, and so the port handed to the table
    const QString notAPort = QStringLiteral("服务器端口必须是1到65535之间的数字");
    // Emptying the field leaves it empty instead of restoring a former value, and the empty port
    // is refused as missing.
    QTest::newRow("cleared on add") << QString() << "" << QStringLiteral("请添写服务器端口") << QString();
    QTest::newRow("cleared on change") << "7100" << "" << QStringLiteral("请添写服务器端口") << QString();
    QTest::newRow("typed") << QString() << "8080" << QString() << "8080";
    QTest::newRow("loaded number kept") << "65535" << QString() << QString() << "65535";
    QTest::newRow("loaded text kept and refused") << "abc" << QString() << notAPort << "abc";
    // Leading zeros make "007000" no port here, even though its number is 7000.
    QTest::newRow("loaded number kept as written and refused") << "007000" << QString() << notAPort << "007000";
    QTest::newRow("typed text kept and refused") << "7100" << "x1" << notAPort << "x1";
    // 70000 lies above 65535.
    QTest::newRow("typed number beyond the range") << "7100" << "70000" << notAPort << "70000";
}

void ServerListTabTest::portFieldKeepsWhatWasTypedOrLoaded()
{
    QFETCH(QString, loaded);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, port);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    // A non-empty loaded port means a row is added and selected first, so the change dialog opens
    // showing that port.
    const bool change = !loaded.isEmpty();
    if (change) {
        addRows(f, {{QStringLiteral("电信服务器"), "S", "1.2.3.4", loaded, "http://n/", "http://h/"}});
        select(f, 0);
    }
    QString focused, shown;
    // Only the fields other than port and group are set; the group stays as the dialog opens it,
    // the first group on add or the row's group on change.
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        d->ServerNameEdt->setText("S");
        d->ServerIPEdt->setText("1.2.3.4");
        d->ServerNoticeURLEdt->setText("http://n/");
        d->ServerHomeURLEdt->setText("http://h/");
        // Shown, so the focus moves and key presses below act on a visible field.
        d->show();
        d->ServerPortEdt->setFocus();
        if (!typed.isNull()) {
            // Typed text replaces the whole selection; an empty typed text is a single Delete on
            // the selection.
            d->ServerPortEdt->selectAll();
            if (typed.isEmpty())
                QTest::keyClick(d->ServerPortEdt, Qt::Key_Delete);
            else
                QTest::keyClicks(d->ServerPortEdt, typed);
        }
        // Leave the field every way a user can.
        QTest::keyClick(d->ServerPortEdt, Qt::Key_Return);
        // Enter, an explicit focus-out event and then real focus on the name field each give the
        // edit a chance to rewrite its text.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(d->ServerPortEdt, &out);
        d->ServerNameEdt->setFocus();
        // The text the field shows before OK, compared with the expected port whether or not OK
        // accepts it.
        shown = d->ServerPortEdt->text();
        d->OK->click();
        focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
    };
    (change ? f.ChangeGameList : f.AddGameList)->click();
    QCOMPARE(shown, port);
    if (message.isEmpty()) {
        QVERIFY2(f.Mes->messages.isEmpty(), qPrintable(fx.lastMessage().text));
        // Accepted: the table gets the port exactly as the field showed it.
        QCOMPARE(rowAt(f, 0)[3], port);
    } else {
        QCOMPARE(fx.lastMessage().text, message);
        QCOMPARE(focused, QStringLiteral("ServerPortEdt"));
        QCOMPARE(f.ListView1->topLevelItemCount(), change ? 1 : 0);
        // Refused: focus stays on the port field, and a changed row keeps its loaded port.
        if (change) QCOMPARE(rowAt(f, 0)[3], loaded);
    }
}

void ServerListTabTest::portArrowsStepANumber()
{
    TAddGameListFrm d;
    d.show();
    d.ServerPortEdt->setFocus();
    // From the default 7000, Up gives 7001, then two Downs give 6999.
    QTest::keyClick(d.ServerPortEdt, Qt::Key_Up);
    QCOMPARE(d.ServerPortEdt->text(), QStringLiteral("7001"));
    QTest::keyClick(d.ServerPortEdt, Qt::Key_Down);
    QTest::keyClick(d.ServerPortEdt, Qt::Key_Down);
    QCOMPARE(d.ServerPortEdt->text(), QStringLiteral("6999"));
    // A text that is no number is not stepped into one.
    d.ServerPortEdt->SetText("abc");
    QTest::keyClick(d.ServerPortEdt, Qt::Key_Up);
    QCOMPARE(d.ServerPortEdt->text(), QStringLiteral("abc"));
}

// ---- Settings

void ServerListTabTest::saveThenReload()
{
    MainWindowFixture fx;
    // A section the server list does not own, which saving must keep in place at the start of the
    // file.
    fx.write("Config.ini", "[LoginInfo]\r\nLnkName=Keep\r\n");
    TMainFrm& f = fx.start();
    f.ComboBox1->clear();
    // Two of the groups differ only in letter case; both survive save and load.
    f.ComboBox1->addItems({QStringLiteral("电信服务器"), "Zone", "zone"});
    // Row 2's group is not in the group list; it is saved and loaded with the row all the same.
    const QList<Row> rows{
        {QStringLiteral("电信服务器"), QStringLiteral("一区"), "1.2.3.4", "7000", "http://n/1", "http://h/1"},
        {QStringLiteral("已删分组"), "Two", "host.example", "7100", "http://n/2?a=1", "http://h/2"},
    };
    addRows(f, rows);
    // bsSkinButton9 saves the groups and rows to Config.ini.
    f.bsSkinButton9->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    QCOMPARE(fx.lastMessage().text, QStringLiteral("游戏列表配置信息已保存！"));

    // The keys, in the order they are written.
    const QByteArray ini = fx.read("Config.ini");
    QVERIFY(ini.startsWith("[LoginInfo]\r\nLnkName=Keep\r\n"));
    const qsizetype at = ini.indexOf("[ServerList]\r\n");
    QVERIFY(at >= 0);
    QList<QByteArray> keys;
    // Collects keys from the [ServerList] line to the end, skipping the header line. The expected
    // order is the counts and groups first, then six keys per row numbered from 1.
    for (const QByteArray& line : ini.mid(at).split('\n').mid(1))
        if (line.contains('=')) keys << line.left(line.indexOf('='));
    QList<QByteArray> expected{"GroupCount", "Group1", "Group2", "Group3", "ListCount"};
    for (int n = 1; n <= 2; ++n)
        for (const char* k : {"ServerArray", "ServerName", "ServerIP", "ServerPort", "ServerNoticeURL", "ServerHomeURL"})
            expected << k + QByteArray::number(n);
    QCOMPARE(keys, expected);
    // Text is stored GBK-encoded, not as UTF-8.
    QVERIFY(ini.contains("Group1=" + Gbk("电信服务器") + "\r\n"));
    QVERIFY(ini.contains("ServerArray2=" + Gbk("已删分组") + "\r\n"));

    // A second start builds a new window that reads the saved Config.ini.
    TMainFrm& g = fx.start();
    QCOMPARE(groupsOf(g), (QStringList{QStringLiteral("电信服务器"), "Zone", "zone"}));
    QCOMPARE(g.ComboBox1->currentIndex(), 0);
    QCOMPARE(g.ListView1->topLevelItemCount(), 2);
    QCOMPARE(rowAt(g, 0), rows[0]);
    QCOMPARE(rowAt(g, 1), rows[1]);
    QCOMPARE(g.LnkEdt->text(), QStringLiteral("Keep"));
}

void ServerListTabTest::keysBeyondTheCountsAreNeverRead()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    // Two rows whose groups a and b are not in the group list; the first save writes ListCount=2
    // and GroupCount=2 with their numbered keys.
    addRows(f, {{"a", "1", "1.1.1.1", "1", "n", "h"}, {"b", "2", "2.2.2.2", "2", "n", "h"}});
    f.bsSkinButton9->click();
    select(f, 1);
    f.DelGameList->click();
    select(f, 0);
    f.DelGameList->click();
    // Both rows and the second group are removed, and saving again lowers the counts without
    // deleting the keys numbered above them.
    f.ComboBox1->removeItem(1);
    f.bsSkinButton9->click();

    const QByteArray ini = fx.read("Config.ini");
    QVERIFY(ini.contains("ListCount=0\r\n"));
    QVERIFY(ini.contains("GroupCount=1\r\n"));
    QVERIFY(ini.contains("ServerArray2=b\r\n"));  // stays in the file, never read again
    QVERIFY(ini.contains("Group2="));

    // Loading stops at the counts, so the stale keys bring back neither a row nor a group.
    TMainFrm& g = fx.start();
    QCOMPARE(groupsOf(g), QStringList{QStringLiteral("电信服务器")});
    QCOMPARE(g.ListView1->topLevelItemCount(), 0);
}

void ServerListTabTest::saveFailureIsShownAndNotConfirmed()
{
    MainWindowFixture fx;
    // With Config.ini a folder, opening it for writing fails.
    QVERIFY(QDir(fx.dir.path()).mkdir("Config.ini"));  // a folder where the file should be
    TMainFrm& f = fx.start();
    addRows(f, {{"A", "B", "1.2.3.4", "7000", "http://n/", "http://h/"}});
    f.bsSkinButton9->click();
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QVERIFY2(fx.lastMessage().text.startsWith(QStringLiteral("无法写入配置文件 ")), qPrintable(fx.lastMessage().text));
    QVERIFY(fx.lastMessage().text.contains("Config.ini"));
    QVERIFY(fx.lastMessage().text.contains(QStringLiteral("配置未保存")));
    // No file of any kind is left behind in the folder.
    QCOMPARE(fx.files(), QStringList{});
}

void ServerListTabTest::groupCountZeroLoadsNoGroups()
{
    MainWindowFixture fx;
    // GroupCount=0 ignores Group1, while ListCount=1 still loads the row, whose group need not be
    // in the list.
    fx.write("Config.ini", "[ServerList]\r\nGroupCount=0\r\nGroup1=stale\r\nListCount=1\r\n"
                           "ServerArray1=stale\r\nServerName1=S\r\nServerIP1=1.2.3.4\r\nServerPort1=7000\r\n"
                           "ServerNoticeURL1=N\r\nServerHomeURL1=H\r\n");
    TMainFrm& f = fx.start();
    QCOMPARE(f.ComboBox1->count(), 0);
    QCOMPARE(f.ComboBox1->currentIndex(), -1);
    QCOMPARE(rowAt(f, 0), (Row{"stale", "S", "1.2.3.4", "7000", "N", "H"}));
}

void ServerListTabTest::hostileCounts_data()
{
    // section is the [ServerList] body written to Config.ini; groups and rows are what the window
    // then shows.
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QList<Row>>("rows");
    const QByteArray twoOfEach = "Group1=a\r\nGroup2=b\r\n"
                                 "ServerArray1=a\r\nServerName1=S1\r\nServerIP1=1.1.1.1\r\nServerPort1=1\r\n"
                                 "ServerNoticeURL1=N1\r\nServerHomeURL1=H1\r\n"
                                 "ServerArray2=b\r\nServerName2=S2\r\nServerIP2=2.2.2.2\r\nServerPort2=2\r\n"
                                 "ServerNoticeURL2=N2\r\nServerHomeURL2=H2\r\n";
    const Row r1{"a", "S1", "1.1.1.1", "1", "N1", "H1"}, r2{"b", "S2", "2.2.2.2", "2", "N2", "H2"};
    const auto counts = [&](const char* g, const char* l) {
        return "GroupCount=" + QByteArray(g) + "\r\nListCount=" + QByteArray(l) + "\r\n" + twoOfEach;
    };
    QTest::newRow("exact") << counts("2", "2") << QStringList{"a", "b"} << QList<Row>{r1, r2};
    QTest::newRow("smaller") << counts("1", "1") << QStringList{"a"} << QList<Row>{r1};
    // Negative counts load nothing.
    QTest::newRow("negative") << counts("-1", "-2147483648") << QStringList{} << QList<Row>{};
    QTest::newRow("not a number") << counts("two", "2x") << QStringList{} << QList<Row>{};
    // Counts beyond int load nothing rather than wrapping: 4294967298 is 2^32 + 2, which a wrap to
    // 32 bits would read as 2.
    QTest::newRow("beyond int") << counts("99999999999", "4294967298") << QStringList{} << QList<Row>{};
    // A count of int max loads only the two rows present, not two billion empty ones.
    QTest::newRow("int max") << counts("2147483647", "2147483647") << QStringList{"a", "b"} << QList<Row>{r1, r2};
    // Without counts nothing is read, even though numbered keys exist.
    QTest::newRow("missing counts") << twoOfEach << QStringList{} << QList<Row>{};
    // Within the count, a missing key is an empty text, so an entry removed by hand loses none after
    // it; the count reaches no further than the highest numbered key present.
    QTest::newRow("gaps") << QByteArray("GroupCount=5\r\nGroup1=a\r\nGroup2=\r\nGroup4=d\r\n"
                                        "ListCount=9\r\nServerIP1=1.1.1.1\r\nServerHomeURL2=H\r\nServerName4=x\r\n")
                          << QStringList{"a", "", "", "d"}
                          << QList<Row>{{"", "", "1.1.1.1", "", "", ""}, {"", "", "", "", "", "H"},
                                 {"", "", "", "", "", ""}, {"", "x", "", "", "", ""}};
    // A count far beyond the keys costs no more than the keys: when the numbers missing below the
    // highest one outnumber the keys of the section, only the numbers present make rows, in order.
    QTest::newRow("huge count, one key near it")
        << QByteArray("GroupCount=2000000000\r\nGroup2000000000=x\r\n") << QStringList{"x"} << QList<Row>{};
    // ServerIP1999999999 and ServerName2000000000 are the only numbers present, far fewer than the
    // numbers missing below them, so they make two rows in numeric order, the IP row first.
    QTest::newRow("huge list count, sparse keys")
        << QByteArray("ListCount=2000000000\r\nServerName2000000000=s\r\nServerIP1999999999=1.1.1.1\r\n")
        << QStringList{} << QList<Row>{{"", "", "1.1.1.1", "", "", ""}, {"", "s", "", "", "", ""}};
    // Group101 lies above the count of 100 and is never read; numbers 1 and 100 give a and z,
    // without the 98 empty groups between them.
    QTest::newRow("gap wider than the section")
        << QByteArray("GroupCount=100\r\nGroup1=a\r\nGroup100=z\r\nGroup101=beyond\r\n")
        << QStringList{"a", "z"} << QList<Row>{};
    // Group01 and GroupX3 count as no number, while group2 is found as Group2. The highest number
    // is therefore 2, and the missing Group1 becomes an empty group before b.
    QTest::newRow("numbers that are not entries") << QByteArray("GroupCount=9\r\nGroup01=z\r\nGroupX3=z\r\ngroup2=b\r\n")
                          << QStringList{"", "b"} << QList<Row>{};
}

void ServerListTabTest::hostileCounts()
{
    QFETCH(QByteArray, section);
    QFETCH(QStringList, groups);
    QFETCH(QList<Row>, rows);
    MainWindowFixture fx;
    // The file holds only the section under test.
    fx.write("Config.ini", "[ServerList]\r\n" + section);
    TMainFrm& f = fx.start();
    QCOMPARE(groupsOf(f), groups);
    QCOMPARE(f.ListView1->topLevelItemCount(), rows.size());
    for (int r = 0; r < rows.size(); ++r) QCOMPARE(rowAt(f, r), rows[r]);
}

void ServerListTabTest::textThatCannotBeStoredIsRefused_data()
{
    QTest::addColumn<bool>("inGroup");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    // "x" followed by a character written as four UTF-8 bytes, text the save refuses to store.
    const QString emoji = QString::fromUtf8("x\xF0\x9F\x98\x80");
    // named is a part of the expected error: the group wording, or the row (第2行 is the table's
    // second row) and its column label.
    QTest::newRow("group") << true << 0 << emoji << QStringLiteral("分组 [");
    QTest::newRow("server name") << false << 1 << emoji << QStringLiteral("第2行 [游戏名称]");
    QTest::newRow("home page") << false << 5 << emoji << QStringLiteral("第2行 [网站主页]");
    QTest::newRow("line break in a group") << true << 0 << QStringLiteral("a\nb") << QStringLiteral("换行符");
    QTest::newRow("line break in a notice") << false << 4 << QStringLiteral("a\r\nb") << QStringLiteral("第2行 [公告地址]");
}

void ServerListTabTest::textThatCannotBeStoredIsRefused()
{
    QFETCH(bool, inGroup);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, named);
    MainWindowFixture fx;
    // GroupCount=0 starts with no groups, so the bad group, when used, is the only one.
    const QByteArray ini = "[ServerList]\r\nGroupCount=0\r\n";
    fx.write("Config.ini", ini);
    fx.write("List.txt", "previous\r\n");
    TMainFrm& f = fx.start();
    Row bad{"G", "S", "1.2.3.4", "7000", "http://n/", "http://h/"};
    if (inGroup) f.ComboBox1->addItem(text);
    else bad[column] = text;
    // The bad row comes second, after a valid one.
    addRows(f, {{"G", "S", "1.2.3.4", "7000", "http://n/", "http://h/"}, bad});

    f.bsSkinButton9->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QVERIFY2(fx.lastMessage().text.contains(named), qPrintable(fx.lastMessage().text));
    // Save writes all or nothing: Config.ini keeps its exact bytes.
    QCOMPARE(fx.read("Config.ini"), ini);

    if (inGroup) return;  // the group list plays no part in List.txt
    // bsSkinButton8 generates List.txt; it refuses the same row, keeps the previous file and makes
    // the bad row current.
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QVERIFY2(fx.lastMessage().text.contains(named), qPrintable(fx.lastMessage().text));
    QCOMPARE(fx.read("List.txt"), QByteArray("previous\r\n"));
    QCOMPARE(f.ListView1->currentItem(), f.ListView1->topLevelItem(1));
    // The table is left repainting after the refusal.
    QVERIFY(f.ListView1->updatesEnabled());
}

// ---- List.txt

void ServerListTabTest::exampleRowGivesExactPlainText()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    addRows(f, {{"A", "B", "1.2.3.4", "7000", "http://n/", "http://h/"}});
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    // fx.published builds the success message expected for List.txt.
    QCOMPARE(fx.lastMessage().text, fx.published("游戏列表生成成功", "List.txt"));

    const QByteArray header = Gbk(";服务器分组\t游戏名称\t游戏IP地址\t端口\t公告地址\t网站主页");
    QCOMPARE(header.size(), 54);
    const QByteArray plain = header + "\r\nA|B|1.2.3.4|7000|http://n/|http://h/";
    QCOMPARE(plainListText(fx), plain);

    // One line of upper-case hex and a single closing line break.
    const QByteArray file = fx.read("List.txt");
    QCOMPARE(file.size(), 2 * plain.size() + 2);
    QVERIFY(file.endsWith("\r\n"));
    const QByteArray hex = file.chopped(2);
    for (const char c : hex) QVERIFY2((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'), hex.constData());
    // Every byte is XORed with the same value: the XOR of all list key bytes.
    char folded = 0;
    // XORing with each key byte in turn equals XORing once with their fold, so the fold is all
    // this check needs.
    for (const char k : ListKey()) folded ^= k;
    QByteArray xored = plain;
    for (char& c : xored) c ^= folded;
    QCOMPARE(hex, xored.toHex().toUpper());

    // Generating again replaces the whole file.
    f.ListView1->clear();
    // An empty home field leaves the line ending in "|".
    addRows(f, {{"G", "S", "5.6.7.8", "1", "https://n/2", ""}});
    f.bsSkinButton8->click();
    QCOMPARE(plainListText(fx), header + "\r\nG|S|5.6.7.8|1|https://n/2|");
}

void ServerListTabTest::onlyTheLastRowLosesTrailingSpaces()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    addRows(f, {{"A ", "B  ", "1.2.3.4", "7000", "http://n/", "http://h/"}, {"C ", "D", "5.6.7.8", "7001", "http://n/", "http://h/ \t "}});
    f.bsSkinButton8->click();
    const QByteArray plain = plainListText(fx);
    QVERIFY(plain.endsWith("\r\nA |B  |1.2.3.4|7000|http://n/|http://h/\r\nC |D|5.6.7.8|7001|http://n/|http://h/"));
}

void ServerListTabTest::emptyTableLeavesListTxtUntouched()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    // An empty table is refused with an error and no file is made; the second try below shows an
    // existing file is left as it was.
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QCOMPARE(fx.lastMessage().text, QStringLiteral("你还没有添加游戏哦！"));
    QVERIFY(!QFile::exists(fx.path("List.txt")));

    fx.write("List.txt", "OLD CONTENT");
    f.bsSkinButton8->click();
    QCOMPARE(fx.read("List.txt"), QByteArray("OLD CONTENT"));
}

void ServerListTabTest::unwritableListTxtIsReported()
{
    MainWindowFixture fx;
    // With List.txt a folder, writing it fails and the folder stays.
    QVERIFY(QDir(fx.dir.path()).mkdir("List.txt"));  // a folder where the file should be
    TMainFrm& f = fx.start();
    addRows(f, {{"A", "B", "1.2.3.4", "7000", "http://n/", "http://h/"}});
    f.bsSkinButton8->click();
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QVERIFY(fx.lastMessage().text.contains("List.txt"));
    QVERIFY(QFileInfo(fx.path("List.txt")).isDir());
    // No file, temporary or other, is left in the folder.
    QCOMPARE(fx.files(), QStringList{});  // no temporary file left
}

void ServerListTabTest::generationRefusesRowsTheLauncherMisreads_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<QString>("message");
    // The expected error names the row, the column label and the problem, and says the file was
    // not made; the bad row is always row 2 here.
    const auto refused = [](const char* column, const char* problem) {
        return QStringLiteral("第2行 [%1] %2，游戏列表文件未生成").arg(QString::fromUtf8(column), QString::fromUtf8(problem));
    };
    const char* bar = "不能包含字符 |";
    const char* empty = "不能为空";
    const char* control = "不能包含换行符、TAB等控制字符";
    const char* port = "必须是1到65535之间的数字";
    const char* host = "只能由英文字母、数字、点和减号组成";
    // The group input accepted "G|x", and every launcher then stopped reading the list.
    QTest::newRow("bar in group") << Row{"G|x", "S", "1.2.3.4", "7000", "http://n/", "http://h/"} << refused("服务器组", bar);
    QTest::newRow("bar in notice") << Row{"G", "S", "1.2.3.4", "7000", "http://n|x", "http://h/"} << refused("公告地址", bar);
    QTest::newRow("bar in home") << Row{"G", "S", "1.2.3.4", "7000", "http://n/", "http://h|x"} << refused("网站主页", bar);
    // 亅 is 81h 7Ch in GBK: its second byte splits the line for the launcher.
    QTest::newRow("bar as second byte") << Row{"G", QStringLiteral("亅"), "1.2.3.4", "7000", "http://n/", "http://h/"} << refused("游戏名称", bar);
    QTest::newRow("empty group") << Row{"", "S", "1.2.3.4", "7000", "http://n/", "http://h/"} << refused("服务器组", empty);
    QTest::newRow("empty name") << Row{"G", "", "1.2.3.4", "7000", "http://n/", "http://h/"} << refused("游戏名称", empty);
    QTest::newRow("empty ip") << Row{"G", "S", "", "7000", "http://n/", "http://h/"} << refused("游戏IP地址", empty);
    QTest::newRow("empty port") << Row{"G", "S", "1.2.3.4", "", "http://n/", "http://h/"} << refused("端口", empty);
    QTest::newRow("empty notice") << Row{"G", "S", "1.2.3.4", "7000", "", "http://h/"} << refused("公告地址", empty);
    QTest::newRow("port not a number") << Row{"G", "S", "1.2.3.4", "abc", "http://n/", "http://h/"} << refused("端口", port);
    // Ports must be plain decimals from 1 to 65535: abc, 0, 65536 and a leading + are all refused.
    QTest::newRow("port 0") << Row{"G", "S", "1.2.3.4", "0", "http://n/", "http://h/"} << refused("端口", port);
    QTest::newRow("port 65536") << Row{"G", "S", "1.2.3.4", "65536", "http://n/", "http://h/"} << refused("端口", port);
    QTest::newRow("port with sign") << Row{"G", "S", "1.2.3.4", "+80", "http://n/", "http://h/"} << refused("端口", port);
    // The address may hold only letters, digits, dots and hyphens, so a port suffix or a trailing
    // space is refused.
    QTest::newRow("address with port") << Row{"G", "S", "1.2.3.4:7000", "7000", "http://n/", "http://h/"} << refused("游戏IP地址", host);
    QTest::newRow("address with space") << Row{"G", "S", "1.2.3.4 ", "7000", "http://n/", "http://h/"} << refused("游戏IP地址", host);
    QTest::newRow("line feed in notice") << Row{"G", "S", "1.2.3.4", "7000", "http://n\nx", "http://h/"} << refused("公告地址", control);
    QTest::newRow("TAB in name") << Row{"G", "S\t1", "1.2.3.4", "7000", "http://n/", "http://h/"} << refused("游戏名称", control);
    QTest::newRow("line feed inside home") << Row{"G", "S", "1.2.3.4", "7000", "http://n/", "http://h\nx"} << refused("网站主页", control);
}

// Nothing is written for a table holding a row the launcher would misread: one error names the
// first such row and its field, and that row is selected.
void ServerListTabTest::generationRefusesRowsTheLauncherMisreads()
{
    QFETCH(Row, row);
    QFETCH(QString, message);
    MainWindowFixture fx;
    fx.write("List.txt", "previous\r\n");
    TMainFrm& f = fx.start();
    const Row fine{"G", "S", "1.2.3.4", "7000", "http://n/", "http://h/"};
    // The third row, every field but the group empty, would also be refused, so only the first bad
    // row is reported.
    addRows(f, {fine, row, {"G", "", "", "", "", ""}});
    f.bsSkinButton8->click();
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QCOMPARE(fx.lastMessage().text, message);
    QCOMPARE(fx.read("List.txt"), QByteArray("previous\r\n"));
    // The bad row becomes current and the table gets focus, so the operator lands on it.
    QCOMPARE(f.ListView1->currentItem(), f.ListView1->topLevelItem(1));
    QCOMPARE(f.focusWidget(), f.ListView1);
    QCOMPARE(rowAt(f, 1), row);  // the table is not changed
}

void ServerListTabTest::rowsLoadedFromSettingsAreCheckedAtGeneration()
{
    MainWindowFixture fx;
    // Row 2 has no ServerPort2 key, so it loads with an empty port, which generation refuses.
    fx.write("Config.ini", "[ServerList]\r\nListCount=2\r\n"
                           "ServerArray1=G\r\nServerName1=S\r\nServerIP1=1.2.3.4\r\nServerPort1=7000\r\n"
                           "ServerNoticeURL1=http://n/\r\nServerHomeURL1=http://h/\r\n"
                           "ServerArray2=G\r\nServerName2=S\r\nServerIP2=1.2.3.4\r\n"
                           "ServerNoticeURL2=http://n/\r\nServerHomeURL2=http://h/\r\n");
    TMainFrm& f = fx.start();
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().text, QStringLiteral("第2行 [端口] 不能为空，游戏列表文件未生成"));
    QVERIFY(!QFile::exists(fx.path("List.txt")));
}

void ServerListTabTest::launcherReadsWhatWasWritten_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<Row>("offered");
    // row is what the table holds; offered is what the launcher's reader returns for it.
    QTest::newRow("as written") << Row{QStringLiteral("电信"), QStringLiteral("一区"), "1.2.3.4", "7000", "http://n/", "http://h/"}
                                << Row{QStringLiteral("电信"), QStringLiteral("一区"), "1.2.3.4", "7000", "http://n/", "http://h/"};
    QTest::newRow("host name") << Row{"G", "S", "game-1.example.com", "65535", "http://n/", "http://h/"}
                               << Row{"G", "S", "game-1.example.com", "65535", "http://n/", "http://h/"};
    QTest::newRow("empty home") << Row{"G", "S", "1.2.3.4", "7000", "http://n/", ""} << Row{"G", "S", "1.2.3.4", "7000", "http://n/", ""};
    // The whole text is trimmed, so the last field's trailing spaces and controls never reach it.
    QTest::newRow("trailing controls of the last field")
        << Row{"G", "S", "1.2.3.4", "1", "http://n/", "http://h/ \t\r\n"} << Row{"G", "S", "1.2.3.4", "1", "http://n/", "http://h/"};
}

void ServerListTabTest::launcherReadsWhatWasWritten()
{
    QFETCH(Row, row);
    QFETCH(Row, offered);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    // A valid first row puts the tested row on a later line, not directly after the header.
    const Row before{"First", "S0", "9.9.9.9", "1", "http://n/0", "https://h/0"};
    addRows(f, {before, row});
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    // ReadServerList parses the file with the same key as the launcher does; its texts come back
    // GBK, and FromGbk turns them into Row texts.
    const ServerListReading reading = ReadServerList(fx.read("List.txt").toStdString(), ListKey());
    const auto toRow = [](const ServerEntry& e) {
        return Row{FromGbk(e.group), FromGbk(e.name), FromGbk(e.ip), FromGbk(e.port), FromGbk(e.notice), FromGbk(e.home)};
    };
    QVERIFY(reading.ok);
    QCOMPARE(reading.servers.size(), std::size_t(2));
    QCOMPARE(toRow(reading.servers[0]), before);
    QCOMPARE(toRow(reading.servers[1]), offered);
}

void ServerListTabTest::tenThousandRowsSurviveSaveLoadAndGenerate()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    const int n = 10000;
    QList<Row> rows;
    for (int i = 0; i < n; ++i)
        rows << Row{QStringLiteral("分组%1").arg(i % 7), QStringLiteral("服务器%1").arg(i), QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256),
            QString::number(7000 + i), QStringLiteral("http://n/%1").arg(i), QStringLiteral("http://h/%1").arg(i)};
    addRows(f, rows);
    f.bsSkinButton9->click();
    QCOMPARE(fx.lastMessage().text, QStringLiteral("游戏列表配置信息已保存！"));

    // A new window reads the saved 10000 rows back before generating.
    TMainFrm& g = fx.start();
    QCOMPARE(g.ListView1->topLevelItemCount(), n);
    QCOMPARE(rowAt(g, 0), rows[0]);
    QCOMPARE(rowAt(g, n - 1), rows[n - 1]);
    g.bsSkinButton8->click();
    QCOMPARE(g.Mes->messages.last().kind, MsgKind::Information);
    const ServerListReading reading = ReadServerList(fx.read("List.txt").toStdString(), ListKey());
    QVERIFY(reading.ok);
    QCOMPARE(reading.servers.size(), std::size_t(n));
    QCOMPARE(FromGbk(reading.servers[n - 1].name), rows[n - 1][1]);
    QCOMPARE(FromGbk(reading.servers[1234].ip), rows[1234][2]);
}

QTEST_MAIN(ServerListTabTest)
#include "tst_serverlist.moc"
