// The tool's main window on Windows' own platform plugin, on the test prefix's X server: the native
// window carries the exact caption, the tabs carry their Chinese captions, and every character of
// them is drawn with a real glyph (a font with Chinese, reached through the window font's fallback).
// What the operator types is drawn too: every edit, in the main window, the server dialog and the
// passphrase box, looks different with text in it than empty. Run at 100 % and at 150 %.
// Also saves a picture of the window for the README.
#include "AppTestSupport.h"
#include "Skin.h"

#include "AddGameList.h"

#include <QApplication>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QTabBar>
#include <QTextLayout>
#include <QTest>

#include <windows.h>

class ToolWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        SetUpApplication();
        ApplySkin(*qApp);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
    }

    void nativeWindowHasTheCaption()
    {
        MainWindowFixture fx;
        TMainFrm& f = fx.start();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        const QString caption = QStringLiteral("Torvane2.52登陆器配置器 - 配置器开发组制作");
        QCOMPARE(f.windowTitle(), caption);
        HWND found = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((found = FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(caption.utf16()))) != nullptr, 10000);
        QCOMPARE(reinterpret_cast<WId>(found), f.winId());
        QVERIFY(IsWindowVisible(found));

        const QString picture = qEnvironmentVariable("TOOL_WINDOW_PICTURE");
        if (!picture.isEmpty()) QVERIFY(f.grab().save(picture));
    }

    void tabsAreChineseWithRealGlyphs()
    {
        MainWindowFixture fx;
        TMainFrm& f = fx.start();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QTabBar* bar = f.RzPageControl1->tabBar();
        const QStringList expected{QStringLiteral("生成登陆器"), QStringLiteral("游戏列表配置"),
            QStringLiteral("游戏更新配置"), QStringLiteral("相关信息")};
        QStringList captions;
        for (int i = 0; i < bar->count(); ++i) captions << bar->tabText(i);
        QCOMPARE(captions, expected);
        for (const QString& caption : captions) {
            QTextLayout layout(caption, bar->font());
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            int glyphs = 0;
            for (const QGlyphRun& run : layout.glyphRuns())
                for (quint32 index : run.glyphIndexes()) {
                    QVERIFY2(index != 0, qPrintable(caption + " has a character without a glyph in " + run.rawFont().familyName()));
                    ++glyphs;
                }
            QCOMPARE(glyphs, caption.size());
        }
    }

    // Each edit drawn with Latin text and digits, then empty: the pictures must differ, and every
    // character must have a glyph in the edit's font.
    void editsShowWhatIsTyped()
    {
        MainWindowFixture fx;
        TMainFrm& f = fx.start();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        TAddGameListFrm server(&f);
        server.show();
        QVERIFY(QTest::qWaitForWindowExposed(&server));
        QInputDialog passphrase(&f);
        passphrase.setTextEchoMode(QLineEdit::Password);
        passphrase.show();
        QVERIFY(QTest::qWaitForWindowExposed(&passphrase));

        QList<QLineEdit*> edits = f.findChildren<QLineEdit*>();
        edits += server.findChildren<QLineEdit*>();
        edits += passphrase.findChildren<QLineEdit*>();
        QVERIFY(!edits.isEmpty());
        const QString typed = QStringLiteral("Ab12.exe");
        QStringList unreadable;
        for (QLineEdit* edit : edits) {
            for (int page = 0; page < f.RzPageControl1->count(); ++page)
                if (f.RzPageControl1->widget(page)->isAncestorOf(edit)) f.RzPageControl1->setCurrentIndex(page);
            const QString name = edit->objectName().isEmpty() ? edit->parentWidget()->objectName() : edit->objectName();
            if (!edit->isVisibleTo(edit->window())) continue;
            const QString before = edit->text();
            edit->setText(QString());
            const QImage empty = edit->grab().toImage();
            edit->setText(typed);
            const QImage filled = edit->grab().toImage();
            edit->setText(before);
            int differing = 0;
            for (int y = 0; y < qMin(empty.height(), filled.height()); ++y)
                for (int x = 0; x < qMin(empty.width(), filled.width()); ++x)
                    differing += empty.pixel(x, y) != filled.pixel(x, y);
            // Eight characters, or eight dots: far more than a caret's few pixels.
            if (differing < 24)
                unreadable << QStringLiteral("%1 (%2 changed pixels, %3)").arg(name).arg(differing).arg(edit->font().family());
            if (edit->echoMode() == QLineEdit::Normal) {
                QTextLayout layout(typed, edit->font());
                layout.beginLayout();
                layout.createLine();
                layout.endLayout();
                for (const QGlyphRun& run : layout.glyphRuns())
                    for (quint32 index : run.glyphIndexes())
                        if (index == 0) unreadable << name + " has a character without a glyph in " + run.rawFont().familyName();
            }
        }
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QStringLiteral("; "))));
    }
};

QTEST_MAIN(ToolWindowTest)
#include "tool_window.moc"
