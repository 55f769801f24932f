/*
 * Keeps the theme state and two colour tables built from it: m_tokens by enum value and
 * m_namedColors by name. updateTokens() refills both together, so they agree after a change of
 * mode or primary colour. Q_ENUM exposes the enum keys as strings, which ties the names used by
 * getColor() and the style sheet to the values here.
 */
#pragma once

#include <QColor>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

class tst_ThemeManager;

// The program-wide source of colours. From eight seed colours and the theme
// mode it derives the colour tokens that widgets ask for by name, and it
// builds and applies the application style sheet.
//
// GUI thread only: only the creation of the instance is guarded; the token
// map and the name table are read by paint code without locks.
class ThemeManager : public QObject
{
    Q_OBJECT
public:
    // Order and spelling both matter. The primary, success, warning and info families are filled
    // by offset from their Bg entry, so their ten entries must stay together and in sequence. The
    // key names are the strings that getColor() and the @name references use, so a rename breaks
    // those texts without a compile error.
    enum ColorToken {
        colorText = 1,
        colorTextSecondary,
        colorTextTertiary,
        colorTextQuaternary,
        colorFill,
        colorFillSecondary,
        colorFillTertiary,
        colorFillQuaternary,
        colorBgSolid,
        colorBgSolidHover,
        colorBgSolidActive,
        colorBgElevated,
        colorBgContainer,
        colorBgLayout,
        colorBgSpotlight,
        colorBgBlur,
        colorBorder,
        colorBorderSecondary,
        colorPrimaryBg,
        colorPrimaryBgHover,
        colorPrimaryBorder,
        colorPrimaryBorderHover,
        colorPrimaryHover,
        colorPrimary,
        colorPrimaryActive,
        colorPrimaryTextHover,
        colorPrimaryText,
        colorPrimaryTextActive,
        colorSuccessBg,
        colorSuccessBgHover,
        colorSuccessBorder,
        colorSuccessBorderHover,
        colorSuccessHover,
        colorSuccess,
        colorSuccessActive,
        colorSuccessTextHover,
        colorSuccessText,
        colorSuccessTextActive,
        // Twelve entries instead of ten, with colorErrorBgFilledHover and colorErrorBgActive
        // added; they are assigned singly, not by offset.
        colorErrorBg,
        colorErrorBgHover,
        colorErrorBgFilledHover,
        colorErrorBgActive,
        colorErrorBorder,
        colorErrorBorderHover,
        colorErrorHover,
        colorError,
        colorErrorActive,
        colorErrorTextHover,
        colorErrorText,
        colorErrorTextActive,
        colorWarningBg,
        colorWarningBgHover,
        colorWarningBorder,
        colorWarningBorderHover,
        colorWarningHover,
        colorWarning,
        colorWarningActive,
        colorWarningTextHover,
        colorWarningText,
        colorWarningTextActive,
        colorInfoBg,
        colorInfoBgHover,
        colorInfoBorder,
        colorInfoBorderHover,
        colorInfoHover,
        colorInfo,
        colorInfoActive,
        colorInfoTextHover,
        colorInfoText,
        colorInfoTextActive,
        colorLinkHover,
        colorLink,
        colorLinkActive,
        colorTextBase,
        colorBgBase,
        colorBgMask,
        colorWhite,
    };
    // Needed by QMetaEnum::fromType, which translates between keys and values at run time.
    Q_ENUM(ColorToken)

    enum SizeToken { SizeXXL, SizeXL, SizeLG, SizeMD, SizeMS, size, SizeSM, SizeXS, SizeXXS, SizeTokenCount };
    Q_ENUM(SizeToken)
    enum ControlHeightToken { controlHeightSM, controlHeightXS, controlHeightLG };
    Q_ENUM(ControlHeightToken)
    enum BorderToken { BorderRadiusSM, BorderRadiusMD, BorderRadiusLG, BorderRadiusCircle, BorderTokenCount };
    Q_ENUM(BorderToken)

    static ThemeManager *instance();
    ~ThemeManager() override;

    QColor getColor(const QString &name) const;
    int themeMode() const { return m_themeMode; }
    int sizeMode() const { return m_sizeMode; }
    QColor primaryColor() const { return m_primary; }
    // Returns a copy, so a caller's table does not follow later theme changes.
    QHash<QString, QColor> namedColors() const { return m_namedColors; }

    void setThemeMode(int mode);
    void toggleThemeMode();
    void setSizeMode(int mode);
    void setPrimaryColor(const QColor &color);

    void applyStyleSheet();
    QString processStyleSheet(const QString &text) const;

    // Blends color into background; weight is the background's share in percent.
    static QColor mixColor(const QColor &background, const QColor &color, int weight);

signals:
    // Emitted after the tokens are rebuilt and the sheet is set, so a slot can read the new
    // colours at once.
    void themeChanged();

private:
    friend class tst_ThemeManager;
    // Private, so code other than the test class goes through instance().
    ThemeManager();

    void loadThemeConfig(const QJsonObject &config);
    void updateTokens();
    QHash<int, QColor> generateShadeMap(const QColor &seed) const;
    QVector<QColor> generatePalette(const QColor &seed) const;
    void updateNeutralTokens();

    // 0 is light, 1 is dark.
    int m_themeMode = 0;
    // 0 is small, 1 medium, 2 large; used as an index into the size names.
    int m_sizeMode = 0;

    QColor m_primary;
    QColor m_success;
    QColor m_warning;
    QColor m_error;
    QColor m_info;
    // While invalid, link colours are derived from m_info.
    QColor m_link;
    // While this or m_bgBase is invalid, the mode decides: black text on white in light mode,
    // white on black in dark mode.
    QColor m_textBase;
    QColor m_bgBase;

    // Kept whole, because each token rebuild picks the entry of the current mode from it.
    QJsonObject m_colorModes;
    QJsonObject m_sizeModes;

    QMap<int, QColor> m_tokens;
    // Holds the mode's extra colours as well as the tokens, so it can have more names than
    // m_tokens.
    QHash<QString, QColor> m_namedColors;
};
