/*
 * Derives a table of colour tokens from a few seed colours and the light or dark mode, and fills
 * those colours into the style sheet template. A setter stores its value, has updateTokens()
 * rebuild m_tokens and m_namedColors, then has applyStyleSheet() restyle the application and emit
 * themeChanged(). That order matters: the sheet is filled from m_namedColors, and listeners that
 * call getColor() read m_tokens. The size mode affects the sheet alone. The constructor builds the
 * light tokens but applies no sheet, so the application stays unstyled until applyStyleSheet()
 * runs.
 */
#include "ui/ThemeManager.h"

#include "ui/ThemeData.h"

#include <QApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

// Compiled resources of this library (icons of the title bar, the login page
// and the theme switch). A static library's resource object is only linked in
// when something refers to it, so the theme engine, which every themed widget
// goes through, registers it.
static void initUiResources()
{
    Q_INIT_RESOURCE(ui);
}

namespace {

const QColor kDarkBackground(QStringLiteral("#141414"));

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

QString cssColor(const QColor &color)
{
    // HexRgb drops the alpha channel, so it serves fully opaque colours only; others carry their
    // alpha as a fraction from 0 to 1.
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

} // namespace

ThemeManager *ThemeManager::instance()
{
    static ThemeManager manager;
    return &manager;
}

// m_link, m_textBase and m_bgBase are left invalid on purpose of their fallbacks: links follow
// m_info, and the two bases follow the theme mode.
ThemeManager::ThemeManager()
    : m_primary(QStringLiteral("#1677ff"))
    , m_success(QStringLiteral("#52c41a"))
    , m_warning(QStringLiteral("#faad14"))
    , m_error(QStringLiteral("#ff4d4f"))
    , m_info(QStringLiteral("#1677ff"))
{
    initUiResources();
    // Text that fails to parse gives an empty object; the seed-derived tokens are still built, but
    // there are no extra colours and no size values.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(themeTokenJson));
    loadThemeConfig(doc.object());
}

ThemeManager::~ThemeManager() = default;

void ThemeManager::loadThemeConfig(const QJsonObject &config)
{
    m_colorModes = config.value(QStringLiteral("color_mode")).toObject();
    m_sizeModes = config.value(QStringLiteral("size_mode")).toObject();
    updateTokens();
}

QColor ThemeManager::mixColor(const QColor &background, const QColor &color, int weight)
{
    // Weight 0 gives the colour, 100 the background, and fractions are cut off: background 20,
    // colour 255 and weight 50 give 137.5, stored as 137. The result is opaque whatever alpha the
    // inputs had.
    auto channel = [weight](int bg, int c) {
        return static_cast<int>(c + (bg - c) * static_cast<double>(weight) / 100.0);
    };
    return QColor(channel(background.red(), color.red()), channel(background.green(), color.green()),
                  channel(background.blue(), color.blue()), 255);
}

// Returns ten shades: five lighter ones from lightest to nearest, the seed at index 5, then four
// darker ones. The seed must be valid, which generateShadeMap() checks first.
QVector<QColor> ThemeManager::generatePalette(const QColor &seed) const
{
    qreal h = 0, s = 0, v = 0;
    seed.getHsvF(&h, &s, &v);
    const int hue = qRound(h * 360);
    // Decides which way the hue turns. The default primary #1677ff has hue 215, outside the band,
    // so its lightest shade (n = 5) turns down to 205 and its darkest (i = 4) up to 223.
    const bool warmBand = hue < 60 || hue > 240;
    // A grey seed has no hue (Qt reports -1); its shades stay achromatic
    // instead of getting a turned, possibly negative hue that QColor rejects.
    const bool achromatic = h < 0;

    // Adding a full turn before the modulo keeps the result in range on both sides: 365 becomes 5
    // and -6 becomes 354.
    auto wrap = [achromatic](double degrees) { return achromatic ? -360.0 : std::fmod(degrees + 360.0, 360.0); };
    auto clampValue = [](double value) {
        value = std::min(value, 1.0);
        return value > 0 ? value : 0.0;
    };

    QVector<QColor> palette;
    palette.reserve(10);
    for (int n = 5; n >= 1; --n) {
        const double lightHue = wrap(warmBand ? hue + 2 * n : hue - 2 * n);
        double sat = s;
        // Zero saturation stays zero, otherwise the 0.06 floor would tint greys. For #1677ff, s is
        // about 0.91, so n = 5 gives 0.11, which the extra cap lowers to 0.1.
        if (std::abs(s) > 1e-12) {
            sat = std::min(s - 0.16 * n, 1.0);
            if (n == 5)
                sat = std::min(sat, 0.1);
            sat = std::max(sat, 0.06);
        }
        palette.append(QColor::fromHsvF(lightHue / 360.0, sat, clampValue(v + 0.05 * n), 1.0));
    }
    // The seed goes in unchanged, alpha included; the computed light and dark neighbours are
    // opaque.
    palette.append(seed);
    for (int i = 1; i <= 4; ++i) {
        const double darkHue = wrap(warmBand ? hue - 2 * i : hue + 2 * i);
        double sat = s;
        if (std::abs(s) > 1e-12) {
            sat = std::min(s + (i < 4 ? 0.05 * i : 0.16), 1.0);
            sat = std::max(sat, 0.06);
        }
        palette.append(QColor::fromHsvF(darkHue / 360.0, sat, clampValue(v - 0.15 * i), 1.0));
    }

    if (m_themeMode != 1)
        return palette;
    QVector<QColor> dark;
    dark.reserve(10);
    for (int k = 0; k < 10; ++k)
        dark.append(mixColor(kDarkBackground, palette.at(darkShadeIndexes[k]), darkShadeWeights[k]));
    return dark;
}

// Numbers the shades from 1, so the seed at palette index 5 is shade 6 in light mode. An invalid
// seed gives an empty map, whose lookups yield invalid colours.
QHash<int, QColor> ThemeManager::generateShadeMap(const QColor &seed) const
{
    QHash<int, QColor> shades;
    if (!seed.isValid())
        return shades;
    const QVector<QColor> palette = generatePalette(seed);
    for (int i = 0; i < 7; ++i)
        shades.insert(i + 1, palette.at(i));
    // Shades 8-10 repeat 5-7: the text variants equal the hover, base and
    // active colours.
    shades.insert(8, palette.at(4));
    shades.insert(9, palette.at(5));
    shades.insert(10, palette.at(6));
    return shades;
}

void ThemeManager::updateNeutralTokens()
{
    const bool dark = m_themeMode == 1;
    const QColor bgBase = m_bgBase.isValid() ? m_bgBase
                                             : QColor(dark ? QStringLiteral("#000") : QStringLiteral("#FFFFFFFF"));
    const QColor textBase = m_textBase.isValid()
        ? m_textBase
        : QColor(dark ? QStringLiteral("#FFFFFFFF") : QStringLiteral("#000"));

    auto text = [&textBase](qreal alpha) { return withAlpha(textBase, alpha); };
    // Moves the lightness away from the base, up in dark mode and down in light mode, clamped to
    // 0..1. White with step 0.04 becomes lightness 0.96 (#f5f5f5); black with step 0.12 becomes
    // 0.12. A step of 0 keeps the base colour.
    auto background = [&bgBase, dark](qreal step) {
        qreal h = 0, s = 0, l = 0, a = 0;
        bgBase.toHsl().getHslF(&h, &s, &l, &a);
        l = dark ? std::min(l + step, 1.0) : std::max(l - step, 0.0);
        return QColor::fromHslF(h, s, l, a);
    };

    m_tokens[colorBgBase] = bgBase;
    m_tokens[colorTextBase] = textBase;
    m_tokens[colorText] = text(dark ? 0.85 : 0.88);
    m_tokens[colorTextSecondary] = text(0.65);
    m_tokens[colorTextTertiary] = text(0.45);
    m_tokens[colorTextQuaternary] = text(0.25);
    m_tokens[colorFill] = text(dark ? 0.18 : 0.15);
    m_tokens[colorFillSecondary] = text(dark ? 0.12 : 0.06);
    m_tokens[colorFillTertiary] = text(dark ? 0.08 : 0.04);
    m_tokens[colorFillQuaternary] = text(dark ? 0.04 : 0.02);
    m_tokens[colorBgSolid] = text(dark ? 0.95 : 1.0);
    m_tokens[colorBgSolidHover] = text(dark ? 1.0 : 0.75);
    m_tokens[colorBgSolidActive] = text(dark ? 0.9 : 0.95);
    m_tokens[colorBgElevated] = background(dark ? 0.12 : 0.0);
    m_tokens[colorBgContainer] = background(dark ? 0.08 : 0.0);
    m_tokens[colorBgLayout] = background(dark ? 0.0 : 0.04);
    m_tokens[colorBgSpotlight] = dark ? background(0.26) : text(0.85);
    m_tokens[colorBgBlur] = dark ? text(0.04) : QColor(Qt::transparent);
    m_tokens[colorBorder] = background(dark ? 0.26 : 0.15);
    m_tokens[colorBorderSecondary] = background(dark ? 0.19 : 0.06);
}

// Rebuilds both tables from the seeds and the mode but leaves the application's sheet alone, so
// callers follow it with applyStyleSheet(). Clearing the names first drops extra colours that
// belong to the previous mode.
void ThemeManager::updateTokens()
{
    m_namedColors.clear();

    const QJsonObject mode =
        m_colorModes.value(m_themeMode != 0 ? QStringLiteral("dark") : QStringLiteral("light")).toObject();
    for (auto it = mode.begin(); it != mode.end(); ++it) {
        // Entries that are not strings, or that QColor cannot parse, are skipped.
        const QColor color(it.value().toString());
        if (color.isValid())
            m_namedColors.insert(it.key(), color);
    }

    const QHash<int, QColor> primary = generateShadeMap(m_primary);
    const QHash<int, QColor> success = generateShadeMap(m_success);
    const QHash<int, QColor> warning = generateShadeMap(m_warning);
    const QHash<int, QColor> error = generateShadeMap(m_error);
    const QHash<int, QColor> info = generateShadeMap(m_info);
    updateNeutralTokens();
    const QHash<int, QColor> link = generateShadeMap(m_link.isValid() ? m_link : m_info);

    // Each family's ten tokens are consecutive in ColorToken, in the order
    // Bg, BgHover, Border, BorderHover, Hover, base, Active, TextHover, Text,
    // TextActive; hoverShade differs between families.
    auto family = [this](int first, const QHash<int, QColor> &shades, int hoverShade) {
        // The 0 at index 4 is a placeholder for hoverShade. With first = colorPrimaryBg, index 5
        // is colorPrimary and receives shade 6.
        static const int shadeOf[10] = {1, 2, 3, 4, 0, 6, 7, 8, 9, 10};
        for (int i = 0; i < 10; ++i)
            m_tokens[first + i] = shades.value(i == 4 ? hoverShade : shadeOf[i]);
    };
    family(colorPrimaryBg, primary, 5);
    family(colorSuccessBg, success, 4);
    family(colorWarningBg, warning, 4);
    family(colorInfoBg, info, 4);

    // The error family has two more tokens than the others, so the ten-step layout of family()
    // does not fit and each token is set by hand.
    m_tokens[colorErrorBg] = error.value(1);
    m_tokens[colorErrorBgHover] = error.value(2);
    m_tokens[colorErrorBgFilledHover] = mixColor(error.value(1), error.value(3), 50);
    m_tokens[colorErrorBgActive] = error.value(3);
    m_tokens[colorErrorBorder] = error.value(3);
    m_tokens[colorErrorBorderHover] = error.value(4);
    m_tokens[colorErrorHover] = error.value(5);
    m_tokens[colorError] = error.value(6);
    m_tokens[colorErrorActive] = error.value(7);
    m_tokens[colorErrorTextHover] = error.value(8);
    m_tokens[colorErrorText] = error.value(9);
    m_tokens[colorErrorTextActive] = error.value(10);

    m_tokens[colorLinkHover] = link.value(4);
    m_tokens[colorLink] = link.value(6);
    m_tokens[colorLinkActive] = link.value(7);
    m_tokens[colorWhite] = QColor(QStringLiteral("#fff"));

    const QMetaEnum tokenEnum = QMetaEnum::fromType<ColorToken>();
    for (auto it = m_tokens.cbegin(); it != m_tokens.cend(); ++it) {
        const char *key = tokenEnum.valueToKey(it.key());
        if (!key) {
            qWarning() << "Invalid ColorToken value:" << it.key();
            continue;
        }
        // Runs after the configured colours were added, so a token replaces an extra colour of the
        // same name.
        m_namedColors.insert(QString::fromLatin1(key), it.value());
    }
}

// Looks up token names only; an extra colour from the configuration is not found here, though the
// style sheet can use it. A failed lookup logs the whole table and returns black, so the result
// can be painted with.
QColor ThemeManager::getColor(const QString &name) const
{
    const QMetaEnum tokenEnum = QMetaEnum::fromType<ColorToken>();
    bool ok = false;
    const int value = tokenEnum.keyToValue(name.toLatin1().constData(), &ok);
    // keyToValue also accepts scoped "ThemeManager::x" keys and stops at an
    // embedded NUL; only the bare key name itself is a token name.
    if (ok && name == QLatin1String(tokenEnum.valueToKey(value)))
        return m_tokens.value(value, QColor(Qt::black));

    QString dump = QStringLiteral("QMap(");
    for (auto it = m_tokens.cbegin(); it != m_tokens.cend(); ++it) {
        QString entry;
        QDebug(&entry).nospace() << "(" << tokenEnum.valueToKey(it.key()) << ", " << it.value() << ")";
        dump += entry;
    }
    dump += QLatin1Char(')');
    qDebug().noquote() << "no find " << name << dump;
    return QColor(Qt::black);
}

void ThemeManager::setThemeMode(int mode)
{
    if (mode != 0 && mode != 1)
        return;
    // Setting the current mode again skips the rebuild but still applies the sheet and emits
    // themeChanged(), unlike the size and primary colour setters, which return early.
    if (mode != m_themeMode) {
        m_themeMode = mode;
        updateTokens();
    }
    applyStyleSheet();
}

void ThemeManager::toggleThemeMode()
{
    m_themeMode = m_themeMode == 0 ? 1 : 0;
    updateTokens();
    applyStyleSheet();
}

void ThemeManager::setSizeMode(int mode)
{
    // The range check also protects the sizeNames lookup in processStyleSheet(). Colours do not
    // depend on the size mode, so no token rebuild is needed.
    if (mode < 0 || mode > 2 || mode == m_sizeMode)
        return;
    m_sizeMode = mode;
    applyStyleSheet();
}

void ThemeManager::setPrimaryColor(const QColor &color)
{
    if (!color.isValid() || color == m_primary)
        return;
    m_primary = color;
    updateTokens();
    applyStyleSheet();
}

void ThemeManager::applyStyleSheet()
{
    // Starts from the template each time, since the applied sheet no longer holds the @name
    // references.
    const QString sheet = processStyleSheet(QString::fromUtf8(appStyleSheetTemplate));
    // Without a QApplication the sheet is skipped, but listeners are still told.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(sheet);
    emit themeChanged();
}

QString ThemeManager::processStyleSheet(const QString &text) const
{
    QString result = text;

    static const char *const sizeNames[] = {"small", "medium", "large"};
    // Sizes go in before the colour references are collected, so an @name inside a size value is
    // resolved too. Values have to be JSON strings; a number would be filled in as empty text.
    const QJsonObject sizes = m_sizeModes.value(QLatin1String(sizeNames[m_sizeMode])).toObject();
    for (auto it = sizes.begin(); it != sizes.end(); ++it)
        result.replace(QLatin1Char('@') + it.key(), it.value().toString());

    static const QRegularExpression reference(QStringLiteral("@([a-zA-Z0-9_]+)"));
    QSet<QString> replaced;
    // The references are collected from the text as it stands before any
    // colour is filled in.
    auto matches = reference.globalMatch(result);
    QStringList names;
    while (matches.hasNext())
        names.append(matches.next().captured(1));
    for (const QString &name : qAsConst(names)) {
        // One replace call covers all occurrences of a name, so repeats are skipped.
        if (replaced.contains(name))
            continue;
        const auto found = m_namedColors.constFind(name);
        // Unknown references stay in the text as they are.
        if (found == m_namedColors.cend())
            continue;
        // The word boundary keeps @colorText from matching the start of @colorTextSecondary. Names
        // hold only letters, digits and underscores, so they need no escaping in the pattern.
        result.replace(QRegularExpression(QStringLiteral("@%1\\b").arg(name)), cssColor(found.value()));
        replaced.insert(name);
    }
    return result;
}
