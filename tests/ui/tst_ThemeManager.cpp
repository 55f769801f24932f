/*
 * Checks the theme singleton from the outside: the colour it computes for each token in light and
 * dark mode, the signals its setters send, and the text its style sheet substitution produces. A
 * typical test sets a seed colour, mode or size on the shared instance, then reads the result
 * through getColor, namedColors, processStyleSheet or the application's own sheet. Because the
 * instance outlives each test, init() puts back the stock config, seed, light mode and small size
 * before every test function and every data row. Only the check of the constructor's defaults has
 * to run ahead of that reset.
 */
#include "ui/ThemeData.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

// Qt Test runs the private slots as tests in declaration order and treats initTestCase, init and
// cleanupTestCase specially. A slot ending in _data fills the table for the slot of the same name
// without the suffix, so the two must be renamed together.
class tst_ThemeManager : public QObject
{
    Q_OBJECT

private:
    // Every call yields the same object, so a change made in one test stays visible in the next
    // until init() undoes it.
    ThemeManager *tm() const { return ThemeManager::instance(); }
    // Malformed JSON does not stop here: fromJson then gives a null document and object() an empty
    // object, so a typo in a test's config shows up later as missing names, not as a parse error.
    void loadConfig(const QByteArray &json) { tm()->loadThemeConfig(QJsonDocument::fromJson(json).object()); }
    static QString templateText() { return QString::fromUtf8(appStyleSheetTemplate); }

private slots:
    void init();
    void cleanupTestCase();

    // Runs before init() first touches the instance: the constructor's own
    // defaults, before any test sets a mode or a colour.
    void initTestCase();
    void goldenTokens_data();
    void goldenTokens();
    void primaryPaletteInHsv();
    void darkPrimaryIsMixedIntoBackground();
    void hueBands_data();
    void hueBands();
    void greySeedKeepsSaturation();
    void getColorFallbacks_data();
    void getColorFallbacks();
    void setterSignals();
    void colorModeExtraNames();

    void substitution_data();
    void substitution();
    void sizeModes_data();
    void sizeModes();
    void fullTemplate();
    void applyStyleSheetSetsApplicationSheet();
};

// Also runs between the rows of a data-driven test, so rows never depend on each other's mode,
// size or seed.
void tst_ThemeManager::init()
{
    // The config is reloaded because colorModeExtraNames replaces it with one whose size_mode is
    // empty, after which @font_base would no longer resolve.
    loadConfig(QByteArray(themeTokenJson));
    tm()->setPrimaryColor(QColor("#1677ff"));
    // Setting mode 0 re-applies the sheet even when the mode is already 0, as setterSignals
    // checks, whereas an unchanged seed or size does nothing. A reloaded config therefore reaches
    // the application sheet through this call.
    tm()->setThemeMode(0);
    tm()->setSizeMode(0);
}

void tst_ThemeManager::cleanupTestCase()
{
    // The last test ends in dark mode with the large size, and this leaves the shared instance and
    // the application sheet in the default state instead.
    init();
}

// Nothing is loaded or set here on purpose. A call to loadConfig or to a setter would hide a wrong
// default in the constructor.
void tst_ThemeManager::initTestCase()
{
    QCOMPARE(tm()->themeMode(), 0);
    QCOMPARE(tm()->sizeMode(), 0);
    QCOMPARE(tm()->getColor("colorPrimary"), QColor("#1677ff"));
    QCOMPARE(tm()->getColor("colorWhite"), QColor("#fff"));
    // 76 tokens carry a colour; colorBgMask has none.
    QCOMPARE(tm()->namedColors().size(), 76);
    // The count alone would still match if colorBgMask were listed and some other token were lost,
    // so its absence is checked separately.
    QVERIFY(!tm()->namedColors().contains("colorBgMask"));
}

// One row per coloured token and mode: 76 light rows and 76 dark ones, the same 76 that
// initTestCase counts. A new coloured token needs a row in each half and a higher count there.
// Expected values are written #AARRGGBB with alpha first, so #a6000000 is black at 166/255, about
// 65 % opacity. The mode is part of the row name because each token appears twice and row names
// should be unique.
void tst_ThemeManager::goldenTokens_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("expected");
    QTest::newRow("light colorText") << 0 << "colorText" << "#e0000000";
    QTest::newRow("light colorTextSecondary") << 0 << "colorTextSecondary" << "#a6000000";
    QTest::newRow("light colorTextTertiary") << 0 << "colorTextTertiary" << "#73000000";
    QTest::newRow("light colorTextQuaternary") << 0 << "colorTextQuaternary" << "#40000000";
    QTest::newRow("light colorFill") << 0 << "colorFill" << "#26000000";
    QTest::newRow("light colorFillSecondary") << 0 << "colorFillSecondary" << "#0f000000";
    QTest::newRow("light colorFillTertiary") << 0 << "colorFillTertiary" << "#0a000000";
    QTest::newRow("light colorFillQuaternary") << 0 << "colorFillQuaternary" << "#05000000";
    QTest::newRow("light colorBgSolid") << 0 << "colorBgSolid" << "#ff000000";
    QTest::newRow("light colorBgSolidHover") << 0 << "colorBgSolidHover" << "#bf000000";
    QTest::newRow("light colorBgSolidActive") << 0 << "colorBgSolidActive" << "#f2000000";
    QTest::newRow("light colorBgElevated") << 0 << "colorBgElevated" << "#ffffffff";
    QTest::newRow("light colorBgContainer") << 0 << "colorBgContainer" << "#ffffffff";
    QTest::newRow("light colorBgLayout") << 0 << "colorBgLayout" << "#fff5f5f5";
    QTest::newRow("light colorBgSpotlight") << 0 << "colorBgSpotlight" << "#d9000000";
    QTest::newRow("light colorBgBlur") << 0 << "colorBgBlur" << "#00000000";
    QTest::newRow("light colorBorder") << 0 << "colorBorder" << "#ffd9d9d9";
    QTest::newRow("light colorBorderSecondary") << 0 << "colorBorderSecondary" << "#fff0f0f0";
    QTest::newRow("light colorPrimaryBg") << 0 << "colorPrimaryBg" << "#ffe6f4ff";
    QTest::newRow("light colorPrimaryBgHover") << 0 << "colorPrimaryBgHover" << "#ffb9e0ff";
    QTest::newRow("light colorPrimaryBorder") << 0 << "colorPrimaryBorder" << "#ff90caff";
    QTest::newRow("light colorPrimaryBorderHover") << 0 << "colorPrimaryBorderHover" << "#ff68b1ff";
    // In the primary family the hover colour equals the text hover colour, both #3f95ff, and
    // differs from the border hover colour #68b1ff. The error family follows the same pattern.
    QTest::newRow("light colorPrimaryHover") << 0 << "colorPrimaryHover" << "#ff3f95ff";
    QTest::newRow("light colorPrimary") << 0 << "colorPrimary" << "#ff1677ff";
    QTest::newRow("light colorPrimaryActive") << 0 << "colorPrimaryActive" << "#ff0858d9";
    QTest::newRow("light colorPrimaryTextHover") << 0 << "colorPrimaryTextHover" << "#ff3f95ff";
    QTest::newRow("light colorPrimaryText") << 0 << "colorPrimaryText" << "#ff1677ff";
    QTest::newRow("light colorPrimaryTextActive") << 0 << "colorPrimaryTextActive" << "#ff0858d9";
    QTest::newRow("light colorSuccessBg") << 0 << "colorSuccessBg" << "#fff6ffee";
    QTest::newRow("light colorSuccessBgHover") << 0 << "colorSuccessBgHover" << "#ffd9f7bf";
    QTest::newRow("light colorSuccessBorder") << 0 << "colorSuccessBorder" << "#ffb7ea90";
    QTest::newRow("light colorSuccessBorderHover") << 0 << "colorSuccessBorderHover" << "#ff95de64";
    // Success, warning and info differ from primary here: their hover colour equals the border
    // hover colour, #95de64 in this family, while the text hover colour is the next stronger
    // shade, #73d13d. The families cannot share one mapping from shade to token.
    QTest::newRow("light colorSuccessHover") << 0 << "colorSuccessHover" << "#ff95de64";
    QTest::newRow("light colorSuccess") << 0 << "colorSuccess" << "#ff52c41a";
    QTest::newRow("light colorSuccessActive") << 0 << "colorSuccessActive" << "#ff389e0d";
    QTest::newRow("light colorSuccessTextHover") << 0 << "colorSuccessTextHover" << "#ff73d13d";
    QTest::newRow("light colorSuccessText") << 0 << "colorSuccessText" << "#ff52c41a";
    QTest::newRow("light colorSuccessTextActive") << 0 << "colorSuccessTextActive" << "#ff389e0d";
    QTest::newRow("light colorWarningBg") << 0 << "colorWarningBg" << "#fffffbe6";
    QTest::newRow("light colorWarningBgHover") << 0 << "colorWarningBgHover" << "#fffff1b8";
    QTest::newRow("light colorWarningBorder") << 0 << "colorWarningBorder" << "#ffffe58f";
    QTest::newRow("light colorWarningBorderHover") << 0 << "colorWarningBorderHover" << "#ffffd666";
    QTest::newRow("light colorWarningHover") << 0 << "colorWarningHover" << "#ffffd666";
    QTest::newRow("light colorWarning") << 0 << "colorWarning" << "#fffaad14";
    QTest::newRow("light colorWarningActive") << 0 << "colorWarningActive" << "#ffd48806";
    QTest::newRow("light colorWarningTextHover") << 0 << "colorWarningTextHover" << "#ffffc53d";
    QTest::newRow("light colorWarningText") << 0 << "colorWarningText" << "#fffaad14";
    QTest::newRow("light colorWarningTextActive") << 0 << "colorWarningTextActive" << "#ffd48806";
    // The info rows repeat many primary values only because both seeds are #1677ff under init().
    // The two families stay independent, as setterSignals shows by changing the primary seed
    // alone.
    QTest::newRow("light colorInfoBg") << 0 << "colorInfoBg" << "#ffe6f4ff";
    QTest::newRow("light colorInfoBgHover") << 0 << "colorInfoBgHover" << "#ffb9e0ff";
    QTest::newRow("light colorInfoBorder") << 0 << "colorInfoBorder" << "#ff90caff";
    QTest::newRow("light colorInfoBorderHover") << 0 << "colorInfoBorderHover" << "#ff68b1ff";
    QTest::newRow("light colorInfoHover") << 0 << "colorInfoHover" << "#ff68b1ff";
    QTest::newRow("light colorInfo") << 0 << "colorInfo" << "#ff1677ff";
    QTest::newRow("light colorInfoActive") << 0 << "colorInfoActive" << "#ff0858d9";
    QTest::newRow("light colorInfoTextHover") << 0 << "colorInfoTextHover" << "#ff3f95ff";
    QTest::newRow("light colorInfoText") << 0 << "colorInfoText" << "#ff1677ff";
    QTest::newRow("light colorInfoTextActive") << 0 << "colorInfoTextActive" << "#ff0858d9";
    QTest::newRow("light colorErrorBg") << 0 << "colorErrorBg" << "#fffff2f0";
    QTest::newRow("light colorErrorBgHover") << 0 << "colorErrorBgHover" << "#fffff1f0";
    QTest::newRow("light colorErrorBgActive") << 0 << "colorErrorBgActive" << "#ffffccc7";
    QTest::newRow("light colorErrorBorder") << 0 << "colorErrorBorder" << "#ffffccc7";
    QTest::newRow("light colorErrorBorderHover") << 0 << "colorErrorBorderHover" << "#ffffa39f";
    QTest::newRow("light colorErrorHover") << 0 << "colorErrorHover" << "#ffff7876";
    QTest::newRow("light colorError") << 0 << "colorError" << "#ffff4d4f";
    QTest::newRow("light colorErrorActive") << 0 << "colorErrorActive" << "#ffd9373f";
    QTest::newRow("light colorErrorTextHover") << 0 << "colorErrorTextHover" << "#ffff7876";
    QTest::newRow("light colorErrorText") << 0 << "colorErrorText" << "#ffff4d4f";
    QTest::newRow("light colorErrorTextActive") << 0 << "colorErrorTextActive" << "#ffd9373f";
    // This value is the channel-wise midpoint of colorErrorBg and colorErrorBgActive, not a
    // palette shade of its own: green is (242 + 204) / 2 = 223, or df, and blue is (240 + 199) / 2
    // = 219.5, cut to 219, or db. The dark row follows the same sum.
    QTest::newRow("light colorErrorBgFilledHover") << 0 << "colorErrorBgFilledHover" << "#ffffdfdb";
    // Link hover matches colorInfoHover, #68b1ff, and not colorPrimaryHover, #3f95ff, which is how
    // these rows tell the two families apart although their seeds are equal.
    QTest::newRow("light colorLinkHover") << 0 << "colorLinkHover" << "#ff68b1ff";
    QTest::newRow("light colorLink") << 0 << "colorLink" << "#ff1677ff";
    QTest::newRow("light colorLinkActive") << 0 << "colorLinkActive" << "#ff0858d9";
    QTest::newRow("light colorTextBase") << 0 << "colorTextBase" << "#ff000000";
    QTest::newRow("light colorBgBase") << 0 << "colorBgBase" << "#ffffffff";
    QTest::newRow("light colorWhite") << 0 << "colorWhite" << "#ffffffff";
    // In the dark rows the text and fill tokens turn from translucent black to translucent white,
    // and the opacity may change too: colorText goes from e0 to d9.
    QTest::newRow("dark colorText") << 1 << "colorText" << "#d9ffffff";
    QTest::newRow("dark colorTextSecondary") << 1 << "colorTextSecondary" << "#a6ffffff";
    QTest::newRow("dark colorTextTertiary") << 1 << "colorTextTertiary" << "#73ffffff";
    QTest::newRow("dark colorTextQuaternary") << 1 << "colorTextQuaternary" << "#40ffffff";
    QTest::newRow("dark colorFill") << 1 << "colorFill" << "#2effffff";
    QTest::newRow("dark colorFillSecondary") << 1 << "colorFillSecondary" << "#1fffffff";
    QTest::newRow("dark colorFillTertiary") << 1 << "colorFillTertiary" << "#14ffffff";
    QTest::newRow("dark colorFillQuaternary") << 1 << "colorFillQuaternary" << "#0affffff";
    QTest::newRow("dark colorBgSolid") << 1 << "colorBgSolid" << "#f2ffffff";
    QTest::newRow("dark colorBgSolidHover") << 1 << "colorBgSolidHover" << "#ffffffff";
    QTest::newRow("dark colorBgSolidActive") << 1 << "colorBgSolidActive" << "#e6ffffff";
    QTest::newRow("dark colorBgElevated") << 1 << "colorBgElevated" << "#ff1f1f1f";
    QTest::newRow("dark colorBgContainer") << 1 << "colorBgContainer" << "#ff141414";
    QTest::newRow("dark colorBgLayout") << 1 << "colorBgLayout" << "#ff000000";
    QTest::newRow("dark colorBgSpotlight") << 1 << "colorBgSpotlight" << "#ff424242";
    QTest::newRow("dark colorBgBlur") << 1 << "colorBgBlur" << "#0affffff";
    QTest::newRow("dark colorBorder") << 1 << "colorBorder" << "#ff424242";
    QTest::newRow("dark colorBorderSecondary") << 1 << "colorBorderSecondary" << "#ff303030";
    QTest::newRow("dark colorPrimaryBg") << 1 << "colorPrimaryBg" << "#ff03379a";
    QTest::newRow("dark colorPrimaryBgHover") << 1 << "colorPrimaryBgHover" << "#ff0b47a7";
    QTest::newRow("dark colorPrimaryBorder") << 1 << "colorPrimaryBorder" << "#ff1559b8";
    QTest::newRow("dark colorPrimaryBorderHover") << 1 << "colorPrimaryBorderHover" << "#ff154a95";
    QTest::newRow("dark colorPrimaryHover") << 1 << "colorPrimaryHover" << "#ff143666";
    QTest::newRow("dark colorPrimary") << 1 << "colorPrimary" << "#ff142237";
    QTest::newRow("dark colorPrimaryActive") << 1 << "colorPrimaryActive" << "#ff18202b";
    QTest::newRow("dark colorPrimaryTextHover") << 1 << "colorPrimaryTextHover" << "#ff143666";
    QTest::newRow("dark colorPrimaryText") << 1 << "colorPrimaryText" << "#ff142237";
    QTest::newRow("dark colorPrimaryTextActive") << 1 << "colorPrimaryTextActive" << "#ff18202b";
    QTest::newRow("dark colorSuccessBg") << 1 << "colorSuccessBg" << "#ff206906";
    QTest::newRow("dark colorSuccessBgHover") << 1 << "colorSuccessBgHover" << "#ff2f7b0e";
    QTest::newRow("dark colorSuccessBorder") << 1 << "colorSuccessBorder" << "#ff3f8f18";
    QTest::newRow("dark colorSuccessBorderHover") << 1 << "colorSuccessBorderHover" << "#ff367417";
    QTest::newRow("dark colorSuccessHover") << 1 << "colorSuccessHover" << "#ff367417";
    QTest::newRow("dark colorSuccess") << 1 << "colorSuccess" << "#ff1d2e14";
    QTest::newRow("dark colorSuccessActive") << 1 << "colorSuccessActive" << "#ff1d2618";
    QTest::newRow("dark colorSuccessTextHover") << 1 << "colorSuccessTextHover" << "#ff295116";
    QTest::newRow("dark colorSuccessText") << 1 << "colorSuccessText" << "#ff1d2e14";
    QTest::newRow("dark colorSuccessTextActive") << 1 << "colorSuccessTextActive" << "#ff1d2618";
    QTest::newRow("dark colorWarningBg") << 1 << "colorWarningBg" << "#ff965b03";
    QTest::newRow("dark colorWarningBgHover") << 1 << "colorWarningBgHover" << "#ffa46b09";
    QTest::newRow("dark colorWarningBorder") << 1 << "colorWarningBorder" << "#ffb57f14";
    QTest::newRow("dark colorWarningBorderHover") << 1 << "colorWarningBorderHover" << "#ff926814";
    QTest::newRow("dark colorWarningHover") << 1 << "colorWarningHover" << "#ff926814";
    QTest::newRow("dark colorWarning") << 1 << "colorWarning" << "#ff362a14";
    QTest::newRow("dark colorWarningActive") << 1 << "colorWarningActive" << "#ff2b2518";
    QTest::newRow("dark colorWarningTextHover") << 1 << "colorWarningTextHover" << "#ff644914";
    QTest::newRow("dark colorWarningText") << 1 << "colorWarningText" << "#ff362a14";
    QTest::newRow("dark colorWarningTextActive") << 1 << "colorWarningTextActive" << "#ff2b2518";
    QTest::newRow("dark colorInfoBg") << 1 << "colorInfoBg" << "#ff03379a";
    QTest::newRow("dark colorInfoBgHover") << 1 << "colorInfoBgHover" << "#ff0b47a7";
    QTest::newRow("dark colorInfoBorder") << 1 << "colorInfoBorder" << "#ff1559b8";
    QTest::newRow("dark colorInfoBorderHover") << 1 << "colorInfoBorderHover" << "#ff154a95";
    QTest::newRow("dark colorInfoHover") << 1 << "colorInfoHover" << "#ff154a95";
    QTest::newRow("dark colorInfo") << 1 << "colorInfo" << "#ff142237";
    QTest::newRow("dark colorInfoActive") << 1 << "colorInfoActive" << "#ff18202b";
    QTest::newRow("dark colorInfoTextHover") << 1 << "colorInfoTextHover" << "#ff143666";
    QTest::newRow("dark colorInfoText") << 1 << "colorInfoText" << "#ff142237";
    QTest::newRow("dark colorInfoTextActive") << 1 << "colorInfoTextActive" << "#ff18202b";
    QTest::newRow("dark colorErrorBg") << 1 << "colorErrorBg" << "#ff9a212b";
    QTest::newRow("dark colorErrorBgHover") << 1 << "colorErrorBgHover" << "#ffa72e34";
    QTest::newRow("dark colorErrorBgActive") << 1 << "colorErrorBgActive" << "#ffb83b3d";
    QTest::newRow("dark colorErrorBorder") << 1 << "colorErrorBorder" << "#ffb83b3d";
    QTest::newRow("dark colorErrorBorderHover") << 1 << "colorErrorBorderHover" << "#ff953334";
    QTest::newRow("dark colorErrorHover") << 1 << "colorErrorHover" << "#ff662728";
    QTest::newRow("dark colorError") << 1 << "colorError" << "#ff371c1c";
    QTest::newRow("dark colorErrorActive") << 1 << "colorErrorActive" << "#ff2b1e1d";
    QTest::newRow("dark colorErrorTextHover") << 1 << "colorErrorTextHover" << "#ff662728";
    QTest::newRow("dark colorErrorText") << 1 << "colorErrorText" << "#ff371c1c";
    QTest::newRow("dark colorErrorTextActive") << 1 << "colorErrorTextActive" << "#ff2b1e1d";
    QTest::newRow("dark colorErrorBgFilledHover") << 1 << "colorErrorBgFilledHover" << "#ffa92e34";
    QTest::newRow("dark colorLinkHover") << 1 << "colorLinkHover" << "#ff154a95";
    QTest::newRow("dark colorLink") << 1 << "colorLink" << "#ff142237";
    QTest::newRow("dark colorLinkActive") << 1 << "colorLinkActive" << "#ff18202b";
    QTest::newRow("dark colorTextBase") << 1 << "colorTextBase" << "#ffffffff";
    QTest::newRow("dark colorBgBase") << 1 << "colorBgBase" << "#ff000000";
    QTest::newRow("dark colorWhite") << 1 << "colorWhite" << "#ffffffff";
}

// Looks up one token in one mode and compares red, green, blue and alpha one by one, each allowed
// to be off by one.
void tst_ThemeManager::goldenTokens()
{
    QFETCH(int, mode);
    QFETCH(QString, token);
    QFETCH(QString, expected);
    // The mode must be set before the lookup, since init() has just returned the instance to light
    // and getColor answers for the current mode.
    tm()->setThemeMode(mode);
    const QColor actual = tm()->getColor(token);
    const QColor want(expected);
    // The reference values were computed independently in floating point;
    // HSV to RGB conversion may round a channel the other way.
    auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    // The slack is really used: the light colorPrimaryBg row expects red e6, while the
    // substitution test pins the printed value to #e5f4ff. An exact QColor comparison would fail
    // on such rows.
    QVERIFY2(near(actual.red(), want.red()) && near(actual.green(), want.green())
                 && near(actual.blue(), want.blue()) && near(actual.alpha(), want.alpha()),
             qPrintable(QString("%1: %2, expected %3").arg(token, actual.name(QColor::HexArgb), expected)));
}

// Checks the palette rule itself, where goldenTokens checks only its results. The seed #1677ff has
// hue 215, saturation 0.9137 and value 1, and the expected shades follow from those three numbers.
void tst_ThemeManager::primaryPaletteInHsv()
{
    struct Shade { const char *token; int hue; double s; double v; };
    // Each lighter shade moves the hue by 2 degrees and lowers the saturation by 0.16. Four steps
    // from the seed give hue 215 - 8 = 207 and saturation 0.9137 - 0.64 = 0.2737. Five steps would
    // give 0.1137, which is capped at 0.1. The darker shade goes the other way: hue 217,
    // saturation 0.9637, value 0.85.
    const Shade shades[] = {
        {"colorPrimaryBg", 205, 0.1000, 1},         {"colorPrimaryBgHover", 207, 0.2737, 1},
        {"colorPrimaryBorder", 209, 0.4337, 1},     {"colorPrimaryBorderHover", 211, 0.5937, 1},
        {"colorPrimaryHover", 213, 0.7537, 1},      {"colorPrimaryActive", 217, 0.9637, 0.85},
    };
    for (const Shade &shade : shades) {
        const QColor c = tm()->getColor(shade.token);
        // hsvHueF() returns a fraction of the circle, hence the factor 360. The tolerances absorb
        // rounding between HSV and RGB, yet stay below the 2 degree and 0.16 steps, so a
        // neighbouring shade cannot pass as the right one.
        QVERIFY2(std::abs(c.hsvHueF() * 360 - shade.hue) < 1.0, shade.token);
        QVERIFY2(std::abs(c.hsvSaturationF() - shade.s) < 0.01, shade.token);
        QVERIFY2(std::abs(c.valueF() - shade.v) < 0.01, shade.token);
    }
    // Shades 8, 9 and 10 repeat 5, 6 and 7.
    QCOMPARE(tm()->getColor("colorPrimaryText"), tm()->getColor("colorPrimary"));
    // This equality is particular to the primary and error families; colorSuccessHover and
    // colorSuccessTextHover, for example, have different golden values.
    QCOMPARE(tm()->getColor("colorPrimaryTextHover"), tm()->getColor("colorPrimaryHover"));
    QCOMPARE(tm()->getColor("colorPrimaryTextActive"), tm()->getColor("colorPrimaryActive"));
}

void tst_ThemeManager::darkPrimaryIsMixedIntoBackground()
{
    tm()->setThemeMode(1);
    // 15 % of #1677ff over 85 % of #141414, each channel truncated.
    QCOMPARE(tm()->getColor("colorPrimary"), QColor(20, 34, 55));
    // The last argument is the weight of the first colour in percent. Green gives 0.85 * 20 + 0.15
    // * 119 = 34.85 and must come out as 34; rounding would give 35, so this channel is the one
    // that proves truncation.
    QCOMPARE(ThemeManager::mixColor(QColor("#141414"), QColor("#1677ff"), 85), QColor(20, 34, 55));
    // An even split gives 127.5, which must also drop to 127.
    QCOMPARE(ThemeManager::mixColor(QColor(0, 0, 0), QColor(255, 255, 255), 50), QColor(127, 127, 127));
}

// Covers both ends of the hue band from 60 to 240, both inclusive. Inside it, lighter shades turn
// the hue down and darker ones turn it up; outside it, the directions swap. The lightest shade is
// five steps of 2 degrees from the seed and the first dark shade is one step.
void tst_ThemeManager::hueBands_data()
{
    QTest::addColumn<int>("hue");
    QTest::addColumn<int>("lightestHue");
    QTest::addColumn<int>("firstDarkHue");
    // Outside the band: 59 + 10 = 69 for the lightest shade and 59 - 2 = 57 for the dark one. The
    // next row, one degree higher, gives 50 and 62, so an off-by-one in the limit is caught.
    QTest::newRow("59 turns up") << 59 << 69 << 57;
    QTest::newRow("60 is inside the band") << 60 << 50 << 62;
    QTest::newRow("240 is inside the band") << 240 << 230 << 242;
    QTest::newRow("241 turns up") << 241 << 251 << 239;
    // 356 + 10 = 366 must become 6.
    QTest::newRow("wraps past 360") << 356 << 6 << 354;
    // 1 - 2 = -1 must become 359 and not be passed on as a negative hue.
    QTest::newRow("wraps below 0") << 1 << 11 << 359;
}

void tst_ThemeManager::hueBands()
{
    QFETCH(int, hue);
    QFETCH(int, lightestHue);
    QFETCH(int, firstDarkHue);
    // Saturation and value of 200 out of 255, about 0.78, leave room for change in both
    // directions, so the hue stays readable in the shades.
    tm()->setPrimaryColor(QColor::fromHsv(hue, 200, 200));
    QCOMPARE(tm()->getColor("colorPrimary").hsvHue(), hue);
    QVERIFY(std::abs(tm()->getColor("colorPrimaryBg").hsvHueF() * 360 - lightestHue) < 1.0);
    QVERIFY(std::abs(tm()->getColor("colorPrimaryActive").hsvHueF() * 360 - firstDarkHue) < 1.0);
    // The lightest shade's saturation stays at most 0.1 and no shade of a
    // coloured seed falls below 0.06.
    QVERIFY(tm()->getColor("colorPrimaryBg").hsvSaturationF() <= 0.1 + 1e-3);
    // The lower limit matters for these seeds: 0.784 less five steps of 0.16 is about -0.016, so
    // without a floor the lightest shade would have no saturation left and its hue would be lost.
    // The 0.001 only allows for conversion rounding.
    for (const char *token : {"colorPrimaryBg", "colorPrimaryBgHover", "colorPrimaryBorder",
                              "colorPrimaryBorderHover", "colorPrimaryHover", "colorPrimaryActive"})
        QVERIFY2(tm()->getColor(token).hsvSaturationF() >= 0.06 - 1e-3, token);
}

// A grey seed has no hue and zero saturation. Raising it to the 0.06 minimum that coloured seeds
// get would tint the whole palette, so each shade must keep three equal channels. Dark mode
// preserves this as well, because the background #141414 it mixes in is grey itself.
void tst_ThemeManager::greySeedKeepsSaturation()
{
    tm()->setPrimaryColor(QColor(128, 128, 128));
    // Light comes last so that the brightness comparisons after the loop read the light palette.
    for (int mode : {1, 0}) {
        tm()->setThemeMode(mode);
        for (const char *token : {"colorPrimaryBg", "colorPrimaryBorder", "colorPrimaryHover", "colorPrimaryActive",
                                  "colorPrimaryTextActive"}) {
            const QColor c = tm()->getColor(token);
            // The validity check is needed because an invalid QColor reports 0 for red, green and
            // blue and would pass as grey.
            QVERIFY2(c.isValid() && c.red() == c.green() && c.green() == c.blue(), token);
        }
    }
    // Equal channels alone would also hold if every shade were the seed itself, so these two lines
    // check that the palette still gets lighter and darker.
    QVERIFY(tm()->getColor("colorPrimaryBg").value() > tm()->getColor("colorPrimary").value());
    QVERIFY(tm()->getColor("colorPrimaryActive").value() < tm()->getColor("colorPrimary").value());
}

// Names that come close to a token but must not match one; each has to fall back to black and be
// logged.
void tst_ThemeManager::getColorFallbacks_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("not a token") << "colorNope";
    QTest::newRow("wrong case") << "colortext";
    // Qt's QMetaEnum::keyToValue accepts a key with its scope in front, but getColor must not.
    QTest::newRow("scoped key") << "ThemeManager::colorText";
    // The length of 11 counts nine letters, the NUL and the x. Without it the string would end at
    // the NUL and become the valid name colorText. A lookup that treats the name as a C string
    // would make the same mistake.
    QTest::newRow("embedded NUL") << QString::fromLatin1("colorText\0x", 11);
    QTest::newRow("non-Latin-1 tail") << QString::fromUtf8("colorText\u4e2d");
    QTest::newRow("empty") << "";
}

void tst_ThemeManager::getColorFallbacks()
{
    QFETCH(QString, name);
    // colorBgMask is a token without a colour: black, and no log line.
    QCOMPARE(tm()->getColor("colorBgMask"), QColor(Qt::black));
    // This also asserts the log line: Qt Test fails the function if an ignored message never
    // arrives. It must be registered before the lookup that logs. The two spaces after "find" and
    // the dumped map with its colorText entry are part of the expected text.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^no find  .* QMap\\(.*\\(colorText, .*\\)$"));
    QCOMPARE(tm()->getColor(name), QColor(Qt::black));
}

// Counts themeChanged across a chain of setter calls. The count is cumulative, so a call inserted
// in the middle shifts every number after it.
void tst_ThemeManager::setterSignals()
{
    // Created after init() has run, so the signals of the reset are not counted.
    QSignalSpy spy(tm(), &ThemeManager::themeChanged);
    const QColor lightText = tm()->getColor("colorText");
    tm()->setThemeMode(0); // same mode: tokens kept, sheet re-applied
    QCOMPARE(spy.count(), 1);
    QCOMPARE(tm()->getColor("colorText"), lightText);
    // The next five calls must neither signal nor change anything: an invalid colour, the current
    // seed, the current size, and a size and a mode out of range. Only setThemeMode signals for a
    // value that is already set.
    tm()->setPrimaryColor(QColor());
    tm()->setPrimaryColor(QColor("#1677ff"));
    tm()->setSizeMode(0);
    tm()->setSizeMode(7);
    tm()->setThemeMode(3);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(tm()->sizeMode(), 0);
    QCOMPARE(tm()->themeMode(), 0);

    tm()->toggleThemeMode();
    QCOMPARE(tm()->themeMode(), 1);
    QCOMPARE(spy.count(), 2);
    tm()->toggleThemeMode();
    QCOMPARE(tm()->themeMode(), 0);
    tm()->setPrimaryColor(QColor("#00b96b"));
    // Four in all: one for the repeated mode, two for the toggles and one for the new seed.
    QCOMPARE(spy.count(), 4);
    QCOMPARE(tm()->primaryColor(), QColor("#00b96b"));
    QCOMPARE(tm()->getColor("colorPrimary"), QColor("#00b96b"));
    // The link family follows the info seed, not the primary one.
    QCOMPARE(tm()->getColor("colorLink"), QColor("#1677ff"));
}

void tst_ThemeManager::colorModeExtraNames()
{
    // The config has one extra name per mode, a clash with a computed token, a value that is no
    // colour, and no sizes at all.
    loadConfig(R"({"color_mode": {"light": {"brandAccent": "#123456", "colorText": "#ff0000", "broken": "nope"},
                                   "dark": {"brandAccent": "#654321"}},
                   "size_mode": {}})");
    QHash<QString, QColor> names = tm()->namedColors();
    QCOMPARE(names.value("brandAccent"), QColor("#123456"));
    QVERIFY(!names.contains("broken"));
    // On a clash the computed token wins, so a config cannot override colorText through
    // color_mode.
    QCOMPARE(names.value("colorText"), tm()->getColor("colorText"));
    QVERIFY(names.value("colorText") != QColor("#ff0000"));
    // Extra names are substituted like tokens, while @font_base stays as written because size_mode
    // is empty.
    QCOMPARE(tm()->processStyleSheet("a{color:@brandAccent;font-size:@font_base}"),
             QString("a{color:#123456;font-size:@font_base}"));
    tm()->setThemeMode(1);
    // The map has to be fetched again, since names is a copy taken in light mode. The dark block
    // now supplies the value.
    QCOMPARE(tm()->namedColors().value("brandAccent"), QColor("#654321"));
}

// The expected strings assume the state left by init(): light mode, small size and the stock seed.
void tst_ThemeManager::substitution_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("size key") << "font-size: @font_base;" << "font-size: 12px;";
    QTest::newRow("opaque token") << "color: @colorPrimary;" << "color: #1677ff;";
    // Opaque colours are printed as #rrggbb, translucent ones as rgba(). QColor stores alpha in 16
    // bits, so 0.88 becomes 57671/65535, which prints as 0.880003.
    QTest::newRow("translucent token") << "color: @colorText;" << "color: rgba(0, 0, 0, 0.880003);";
    // Colour names are matched whole. @colorPrimary must not replace the start of @colorPrimaryBg,
    // and since an underscore continues a name, @colorPrimary_x is an unknown name and stays.
    QTest::newRow("longer name untouched by shorter")
        << "@colorPrimary @colorPrimaryBg @colorPrimary_x"
        << "#1677ff #e5f4ff @colorPrimary_x";
    QTest::newRow("radius_small stays") << "border-radius: @radius_small;" << "border-radius: @radius_small;";
    QTest::newRow("unknown stays") << "@colorNope @ @123" << "@colorNope @ @123";
    // Size keys are matched without regard to where the word ends, unlike colour names: @font_base
    // is replaced by 12px and the rest, ment, is left behind. A new size key that begins with an
    // existing one would be affected by this.
    QTest::newRow("size key inside a longer word") << "@font_basement" << "12pxment";
    QTest::newRow("repeated name") << "@colorWhite;@colorWhite;@colorWhite" << "#ffffff;#ffffff;#ffffff";
    QTest::newRow("no references") << "QWidget { color: red; }" << "QWidget { color: red; }";
    QTest::newRow("empty") << "" << "";
}

void tst_ThemeManager::substitution()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(tm()->processStyleSheet(input), expected);
}

// Each expected string lists font size, padding, radius and control height, in the order of the
// references in sizeModes().
void tst_ThemeManager::sizeModes_data()
{
    QTest::addColumn<int>("sizeMode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("small") << 0 << "12px 4px 2px 20px";
    QTest::newRow("medium") << 1 << "14px 8px 4px 28px";
    QTest::newRow("large") << 2 << "16px 12px 6px 36px";
}

void tst_ThemeManager::sizeModes()
{
    QFETCH(int, sizeMode);
    QFETCH(QString, expected);
    const QColor primaryBefore = tm()->getColor("colorPrimary");
    tm()->setSizeMode(sizeMode);
    QCOMPARE(tm()->processStyleSheet("@font_base @padding_base @radius_base @control_height"), expected);
    // A size change must leave the computed colours alone.
    QCOMPARE(tm()->getColor("colorPrimary"), primaryBefore);
}

// Pins the shape of the real template, then resolves it in both modes at all three sizes. An edit
// to the template that adds or drops a reference or a rule needs a matching change here.
void tst_ThemeManager::fullTemplate()
{
    const QString text = templateText();
    QSet<QString> references;
    auto it = QRegularExpression("@([a-zA-Z0-9_]+)").globalMatch(text);
    while (it.hasNext())
        references.insert(it.next().captured(1));
    // Compared as a set, so it fails both for a new reference and for one no longer used, but not
    // for a change in how often a name occurs.
    const QSet<QString> expected = {
        "font_base", "padding_base", "radius_base", "control_height", "radius_small",
        "colorBgContainer", "colorBorder", "colorBorderSecondary", "colorError", "colorFillQuaternary",
        "colorFillSecondary", "colorLink", "colorLinkHover", "colorPrimary", "colorPrimaryActive",
        "colorPrimaryBg", "colorPrimaryBgHover", "colorPrimaryBorder", "colorPrimaryBorderHover",
        "colorPrimaryHover", "colorPrimaryText", "colorPrimaryTextActive", "colorPrimaryTextHover",
        "colorText", "colorTextQuaternary", "colorTextSecondary", "colorWhite"};
    QCOMPARE(references, expected);
    // Equal counts show that the braces balance, and the fixed number reveals a rule lost as a
    // whole, which balance alone would miss.
    QCOMPARE(text.count('{'), 93);
    QCOMPARE(text.count('}'), 93);
    // Spot checks for selectors, icon paths and a calc() expression, whose quotes, brackets and
    // colons must come through in the template text unchanged.
    for (const char *selector : {"QWK--WindowBar[bar-active=true]", "QWK--WindowBar[bar-active=false]",
                                 "QWK--WindowBar>QLabel#win-title-label",
                                 "QWK--WindowBar>QAbstractButton[system-button=true]",
                                 "QWK--WindowBar>QAbstractButton#icon-button", ":/window-bar/pin-fill.svg",
                                 ":/window-bar/restore.svg", ":/theme/checked.svg", ":/theme/radio-checked.svg",
                                 "QMessageBox QLabel#qt_msgbox_label", "QLabel[link=\"true\"]:hover",
                                 "calc(@radius_base - 1px)"})
        QVERIFY2(text.contains(selector), selector);

    // Every mode resolves all references but the deliberately unknown one.
    for (int mode : {0, 1}) {
        tm()->setThemeMode(mode);
        for (int size : {0, 1, 2}) {
            tm()->setSizeMode(size);
            QString out = tm()->processStyleSheet(text);
            // The unknown reference must first be seen to survive. It is then cut out so that any
            // @ still left means an unresolved name.
            QVERIFY(out.contains("@radius_small"));
            out.remove("@radius_small");
            QVERIFY2(!out.contains('@'), qPrintable(QString("mode %1 size %2").arg(mode).arg(size)));
        }
    }
}

// Follows a setter through to the application: one call must signal once and leave qApp with the
// processed template.
void tst_ThemeManager::applyStyleSheetSetsApplicationSheet()
{
    QSignalSpy spy(tm(), &ThemeManager::themeChanged);
    tm()->setSizeMode(2);
    QCOMPARE(spy.count(), 1);
    const QString sheet = qApp->styleSheet();
    // Processing the template again under the same state must give the same text, which shows that
    // the sheet was built after the new size took effect.
    QCOMPARE(sheet, tm()->processStyleSheet(templateText()));
    QVERIFY(sheet.contains("font-size: 16px;"));
    // The pattern includes the following color line, so a 12px size elsewhere in the sheet does
    // not fail the check.
    QVERIFY(!sheet.contains("font-size: 12px;\n    color"));
    QVERIFY(sheet.contains("background-color: #1677ff;"));
    tm()->toggleThemeMode();
    // name() gives #rrggbb, the form in which opaque colours are substituted. The sheet must hold
    // the dark value right after the toggle, and the light one must be gone, so no part of the old
    // sheet survives.
    QVERIFY(qApp->styleSheet().contains(QString("background-color: %1;").arg(tm()->getColor("colorPrimary").name())));
    QVERIFY(!qApp->styleSheet().contains("background-color: #1677ff;"));
}

// Creates the application object that the qApp calls need, then runs the slots. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_ThemeManager)
#include "tst_ThemeManager.moc"
