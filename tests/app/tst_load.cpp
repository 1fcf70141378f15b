// Large tables and lists through the window give the same bytes as util/ builds from the same
// text, including the cells and lines that the fast encoding paths must hand back exactly.
#include "AppTestSupport.h"
#include "Widgets.h"

#include "util/ListFiles.h"

#include <QPlainTextEdit>
#include <QTreeWidget>

class LoadTest : public QObject {
    Q_OBJECT

private slots:
    void serverListOfAnyCellsMatchesUtil();
    void hundredThousandLineUpdateList();
};

namespace {

std::string Bytes(const QByteArray& b)
{
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

std::string GbkOf(const QString& text)
{
    return ToGbk(text).value();
}

QByteArray Bytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

void LoadTest::serverListOfAnyCellsMatchesUtil()
{
    // Question marks (which some converters put in for what they cannot encode) and two-byte
    // characters among 10,000 rows, all of them rows the launcher reads as meant.
    const QList<QStringList> odd{{"?", "?", "h-1.example", "65535", "http://?", QStringLiteral("http://h/网站")},
        {QStringLiteral("电信?"), QStringLiteral("服?务器"), "1.1.1.1", "1", "http://n/?", "https://??"}};
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    std::vector<ServerEntry> entries;
    for (int i = 0; i < 10000; ++i) {
        const QStringList row = i % 1000 == 7 ? odd[i / 1000 % 2]
            : QStringList{QStringLiteral("分组%1").arg(i % 5), QStringLiteral("服务器%1").arg(i), "10.0.0.1",
                  QString::number(i + 1), "http://n", "http://h"};
        f.AddServerEntry(row[0], row[1], row[2], row[3], row[4], row[5]);
        entries.push_back({GbkOf(row[0]), GbkOf(row[1]), GbkOf(row[2]), GbkOf(row[3]), GbkOf(row[4]), GbkOf(row[5])});
    }
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    QCOMPARE(fx.read("List.txt"), Bytes(ScrambleText(BuildServerListText(entries), ListKey()) + "\r\n"));

    // A NUL inside a cell cannot go the one-text way; cell by cell, the right row is named.
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    f.ListView1->topLevelItem(5008)->setText(4, nul);
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().text, QStringLiteral("第5009行 [公告地址] 不能包含换行符、TAB等控制字符，游戏列表文件未生成"));
    QCOMPARE(f.ListView1->currentItem(), f.ListView1->topLevelItem(5008));
}

void LoadTest::hundredThousandLineUpdateList()
{
    constexpr int kLines = 100000;
    QString memo = QStringLiteral(";类型\t目录\t文件名\tMD5\t下载地址\n");
    for (int i = 0; i < kLines; ++i)
        memo += QStringLiteral("%1\t数据/\t文件%2.dat\t0123456789abcdef0123456789abcdef\thttp://p/%2\n").arg(i % 3).arg(i);
    QString crlf = memo;
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray plain = QByteArray::fromStdString(ToGbk(crlf).value());

    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    f.Memo1->setPlainText(memo);
    f.SavePatchListBtn->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    const QByteArray list = fx.read("PatchList.txt");
    QCOMPARE(list, Bytes(ScrambleText(Bytes(plain), ListKey()) + "\r\n"));
    const PatchListReading reading = ReadPatchList(Bytes(list), ListKey());
    QVERIFY(reading.ok);
    QCOMPARE(reading.entries.size(), std::size_t(kLines));
    QCOMPARE(reading.entries.back().name, Bytes(Gbk("文件99999.dat")));

    f.SaveTxtBtn->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    QCOMPARE(fx.read(QStringLiteral("更新补丁记录.txt")), plain);

    TMainFrm& g = fx.start();
    g.LoadPatchFileOpenDialog->nextAnswers << fx.path(QStringLiteral("更新补丁记录.txt"));
    g.LoadPatchListBtn->click();
    QCOMPARE(g.Mes->messages.last().kind, MsgKind::Information);
    QCOMPARE(g.Memo1->toPlainText(), memo);
}

QTEST_MAIN(LoadTest)
#include "tst_load.moc"
