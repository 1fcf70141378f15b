// Tab 4 through the real window: the credit texts decoded at start, and a tab the user never sees.
#include "AppTestSupport.h"

#include "tools/CreditTexts.h"
#include "util/EDcodeUnit.h"

#include <QStringDecoder>
#include <QSet>
#include <QTabBar>
#include <QWheelEvent>

class AboutTabTest : public QObject {
    Q_OBJECT

private slots:
    void storedTextsDecodeToTheirValues();
    void fieldsAreFilledAtStart();
    void aboutTabCannotBeReached();

private:
    static QList<QLineEdit*> fields(TMainFrm& f)
    {
        return {f.EditProductName, f.EditVersion, f.EditUpDateTime, f.EditProgram, f.EditWebSite, f.EditBbsSite};
    }
    static QString plain(int i) { return FromGbk(kPlainCreditTexts[i]); }
};

void AboutTabTest::storedTextsDecodeToTheirValues()
{
    const QString expected[6] = {
        QStringLiteral("Torvane登陆器配置器"), QStringLiteral("2.52"), QStringLiteral("2026-12-12"),
        QStringLiteral("配置器开发组"), QStringLiteral("http://www.torvane-tool.example"),
        QStringLiteral("http://bbs.torvane-tool.example"),
    };
    for (int i = 0; i < 6; ++i) {
        const CreditText decoded = DecodeCreditText(kStoredCreditTexts[i]);
        QVERIFY2(decoded.ok, kStoredCreditTexts[i]);
        QCOMPARE(QByteArray::fromStdString(decoded.text), QByteArray(kPlainCreditTexts[i]));
        QCOMPARE(plain(i), expected[i]);
        QCOMPARE(QByteArray(kPlainCreditTexts[i]), Gbk(expected[i].toUtf8().constData()));
    }
}

void AboutTabTest::fieldsAreFilledAtStart()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    const QList<QLineEdit*> edits = fields(f);
    for (int i = 0; i < edits.size(); ++i) {
        QCOMPARE(edits[i]->text(), plain(i));
        QVERIFY(!edits[i]->text().isEmpty());
        QVERIFY(edits[i]->isReadOnly());
        QVERIFY(!edits[i]->hasFrame());
        QCOMPARE(edits[i]->parentWidget()->parentWidget(), f.TabSheet4);
    }
    QVERIFY(f.Mes->messages.isEmpty());
}

void AboutTabTest::aboutTabCannotBeReached()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    QTabWidget* tabs = f.RzPageControl1;
    QTabBar* bar = tabs->tabBar();
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->widget(3), f.TabSheet4);
    QVERIFY(!tabs->isTabVisible(3));
    QVERIFY(!tabs->isTabEnabled(3));
    QVERIFY(!f.TabSheet4->isEnabled());

    // Every way in must still move between the other tabs, or the checks below would prove nothing.
    QSet<int> visited;
    auto unreached = [&](const char* how) {
        visited.insert(tabs->currentIndex());
        if (tabs->currentIndex() == 3 || f.TabSheet4->isVisible())
            QFAIL(qPrintable(QStringLiteral("tab 4 shown by ") + how));
    };
    const QSet<int> others{0, 1, 2};

    // Keyboard: Ctrl+Tab and Ctrl+Shift+Tab on the page control cycle past the hidden tab.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier);
        unreached("Ctrl+Tab");
    }
    QCOMPARE(visited, others);
    visited.clear();
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(tabs, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        unreached("Ctrl+Shift+Tab");
    }
    QCOMPARE(visited, others);
    visited.clear();
    // Arrow keys on the tab bar, from the last visible tab onwards.
    tabs->setCurrentIndex(2);
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left}) {
        QTest::keyClick(bar, key);
        unreached("arrow key");
    }
    QCOMPARE(visited, others);
    visited.clear();
    // Mouse wheel over the tab bar, both ways.
    tabs->setCurrentIndex(2);
    for (int delta : {-120, -120, -120, 120, 120, 120, 120}) {
        const QPointF pos(bar->width() / 2.0, bar->height() / 2.0);
        QWheelEvent wheel(pos, bar->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &wheel);
        unreached("mouse wheel");
    }
    QCOMPARE(visited, others);
    visited.clear();
    // Clicks anywhere along the tab bar and beyond the last visible tab.
    QVERIFY(bar->tabRect(2).isValid());
    for (int x = 1; x < tabs->width(); x += 4) {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(x, bar->height() / 2));
        unreached("mouse click");
    }
    QCOMPARE(visited, others);
    QVERIFY(bar->tabAt(QPoint(bar->tabRect(2).right() + 5, bar->height() / 2)) != 3);
}

QTEST_MAIN(AboutTabTest)
#include "tst_about.moc"
