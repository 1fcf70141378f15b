// The tool's main window on Windows' own platform plugin, on the test prefix's X server: the native
// window carries the exact caption, the tabs carry their Chinese captions, and every character of
// them is drawn with a real glyph (a font with Chinese, reached through the window font's fallback).
// Also saves a picture of the window for the README.
#include "AppTestSupport.h"
#include "Skin.h"

#include <QApplication>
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
};

QTEST_MAIN(ToolWindowTest)
#include "tool_window.moc"
