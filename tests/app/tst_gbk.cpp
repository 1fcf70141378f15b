// The conversion every file and record goes through: GBK bytes exactly, or a refusal.
#include "Gbk.h"

#include <QTest>

class GbkTest : public QObject {
    Q_OBJECT

private slots:
    void convertsOrRefuses_data();
    void convertsOrRefuses();
};

void GbkTest::convertsOrRefuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("encodable");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QString() << true << QByteArray();
    QTest::newRow("ascii with control bytes and nul") << QString::fromLatin1("a\tb\r\n?\0z", 8) << true
                                                      << QByteArray("a\tb\r\n?\0z", 8);
    QTest::newRow("chinese between ascii") << QStringLiteral("x电信y网通") << true
                                           << QByteArray("x\xb5\xe7\xd0\xc5y\xcd\xf8\xcd\xa8");
    QTest::newRow("yen sign") << QStringLiteral("&￥#") << true << QByteArray("&\xa3\xa4#");
    QTest::newRow("question mark next to chinese") << QStringLiteral("?电?") << true << QByteArray("?\xb5\xe7?");
    QTest::newRow("emoji after ascii") << QString::fromUtf8("ok\xF0\x9F\x98\x80") << false << QByteArray();
    QTest::newRow("emoji between chinese") << QString::fromUtf8("\xe7\x94\xb5\xF0\x9F\x98\x80\xe4\xbf\xa1") << false << QByteArray();
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "a" << false << QByteArray();
    QTest::newRow("hangul") << QStringLiteral("a한") << false << QByteArray();
}

void GbkTest::convertsOrRefuses()
{
    QFETCH(QString, text);
    QFETCH(bool, encodable);
    QFETCH(QByteArray, bytes);
    const auto converted = ToGbk(text);
    QCOMPARE(converted.has_value(), encodable);
    if (!encodable) return;
    QCOMPARE(QByteArray::fromStdString(*converted), bytes);
    QCOMPARE(FromGbk(*converted), text);
}

QTEST_APPLESS_MAIN(GbkTest)
#include "tst_gbk.moc"
