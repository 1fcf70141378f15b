// Config.ini files that were damaged or edited badly by hand: the window still starts, shows what
// the file holds by the usual reading rules, and a save afterwards keeps every byte it did not set.
#include "AppTestSupport.h"
#include "Gbk.h"
#include "Widgets.h"

class HostileSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void loadsWhatTheReadingRulesGive_data();
    void loadsWhatTheReadingRulesGive();
};

namespace {

QByteArray Garbage(int size)
{
    QByteArray bytes(size, '\0');
    quint32 seed = 2024;
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 23);
        if (c == '[') c = ']';  // no section header can appear by chance
    }
    return bytes;
}

} // namespace

void HostileSettingsTest::loadsWhatTheReadingRulesGive_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("lnkName");
    QTest::addColumn<QString>("gameListUrl");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("serverNames");

    const QByteArray garbage = Garbage(1 << 20);
    const QByteArray bigGroup = Gbk("电").repeated(1 << 20);
    QTest::newRow("binary garbage") << garbage << QString() << QString() << QStringList{} << QStringList{};
    QTest::newRow("garbage around good sections")
        << garbage + "\r\n[LoginInfo]\r\nLnkName=ok\r\nGameListURL=http://g\r\n" + garbage
               + "\r\n[ServerList]\r\nGroupCount=1\r\nGroup1=g\r\nListCount=1\r\nServerName1=s\r\n"
        << "ok" << "http://g" << QStringList{"g"} << QStringList{"s"};
    QTest::newRow("lines of several megabytes")
        << "[LoginInfo]\r\nJunk=" + QByteArray(4 << 20, 'x') + "\r\nLnkName=after\r\n" + QByteArray(3 << 20, '=')
               + "\r\nGameListURL=http://g\r\n[ServerList]\r\nGroupCount=2\r\nGroup1=" + bigGroup + "\r\nGroup2=b\r\n"
        << "after" << "http://g" << QStringList{QStringLiteral("电").repeated(1 << 20), "b"} << QStringList{};
    QTest::newRow("empty file") << QByteArray() << QString() << QString() << QStringList{} << QStringList{};
    QTest::newRow("no server section") << QByteArray("[LoginInfo]\r\nLnkName=only\r\n")
                                       << "only" << QString() << QStringList{} << QStringList{};
    QTest::newRow("no launcher section")
        << QByteArray("[ServerList]\r\nGroupCount=1\r\nGroup1=g\r\nListCount=1\r\nServerName1=s\r\n")
        << QString() << QString() << QStringList{"g"} << QStringList{"s"};
    // The first section of a name and the first key of a name win, whatever their case.
    QTest::newRow("duplicate keys and sections")
        << QByteArray("[LoginInfo]\r\nLnkName=first\r\nLNKNAME=second\r\nLnkName=third\r\n"
                      "[ServerList]\r\nGroupCount=1\r\nGroup1=a\r\nGroup1=b\r\nListCount=2\r\n"
                      "ServerName1=s1\r\nServerName2=s2\r\nservername1=again\r\n"
                      "[loginINFO]\r\nLnkName=fourth\r\nGameListURL=http://late\r\n"
                      "[ServerList]\r\nGroupCount=9\r\nGroup2=late\r\n")
        << "first" << QString() << QStringList{"a"} << QStringList{"s1", "s2"};
}

void HostileSettingsTest::loadsWhatTheReadingRulesGive()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, lnkName);
    QFETCH(QString, gameListUrl);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, serverNames);

    MainWindowFixture fx;
    fx.write("Config.ini", ini);
    TMainFrm& f = fx.start();
    QCOMPARE(f.LnkEdt->text(), lnkName);
    QCOMPARE(f.GameListURLEdt->text(), gameListUrl);
    QStringList shownGroups;
    for (int i = 0; i < f.ComboBox1->count(); ++i) shownGroups << f.ComboBox1->itemText(i);
    QCOMPARE(shownGroups, groups);
    QStringList shownNames;
    for (int r = 0; r < f.ListView1->topLevelItemCount(); ++r) shownNames << f.ListView1->topLevelItem(r)->text(1);
    QCOMPARE(shownNames, serverNames);

    // Saving the launcher settings touches only its keys: a file without them keeps every byte and
    // gains the section at its end.
    if (!ini.contains("[LoginInfo]")) {
        f.bsSkinButton2->click();
        QCOMPARE(f.Mes->messages.last().kind, MsgKind::Information);
        const QByteArray saved = fx.read("Config.ini");
        QVERIFY(saved.startsWith(ini));
        QVERIFY(saved.contains("[LoginInfo]"));
    }
}

QTEST_MAIN(HostileSettingsTest)
#include "tst_hostilesettings.moc"
