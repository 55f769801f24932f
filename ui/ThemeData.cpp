/*
 * Holds the constant data for theming: two number tables, a JSON object of size values and a Qt
 * style sheet with @name placeholders where values belong. Keys of the JSON size modes reappear as
 * placeholders in the sheet, which is not valid style sheet text until they are replaced. The two
 * colour modes are empty objects, so the @color names get no value from this data. The title bar
 * rules depend on object names and properties set in ui/TMainWindow.cpp. Namespace-scope constants
 * are local to their file unless declared extern first, so other files can link to them only
 * through such a declaration.
 */
#include "ui/ThemeData.h"

// Has as many entries as darkShadeWeights, so the two tables can be read in step by position. The
// values run from 7 down to 1 with repeats: positions 2 to 5, counted from 0, all hold 5, and only
// the other table tells them apart, with 30, 45, 65 and 85. If an entry is used as a zero-based
// index, the table it points into needs at least eight elements, because the largest entry is 7.
const int darkShadeIndexes[10] = {7, 6, 5, 5, 5, 5, 4, 3, 2, 1};
// Rises at every step while darkShadeIndexes falls or stays level: position 0 pairs 7 with 15,
// position 9 pairs 1 with 98. Entries must be inserted, removed or reordered in both tables
// together; moving this one along by a single place would put 25 instead of 30 beside the first 5
// and shift the pairs after it. The fixed bound makes an eleventh value a compile error, but a
// missing one is silently filled with 0 at the end.
const int darkShadeWeights[10] = {15, 25, 30, 45, 65, 85, 90, 95, 97, 98};

// The three size modes carry the same four keys, which the style sheet below uses as @font_base,
// @padding_base, @radius_base and @control_height, so a key renamed here must be renamed there.
// Values are strings with their unit because the sheet needs 12px, not 12. A minimum height in a
// style sheet covers the content only, with padding and border added: a QPushButton with the
// medium values is at least 28 + 2 * 8 + 2 * 1 = 46 pixels high, with the small ones 20 + 2 * 4 +
// 2 * 1 = 30. JSON allows no comments or trailing commas here.
const char themeTokenJson[] = R"json({
    "color_mode": {
        "light": {},
        "dark": {}
    },
    "size_mode": {
        "small": {
            "font_base": "12px",
            "padding_base": "4px",
            "radius_base": "2px",
            "control_height": "20px"
        },
        "medium": {
            "font_base": "14px",
            "padding_base": "8px",
            "radius_base": "4px",
            "control_height": "28px"
        },
        "large": {
            "font_base": "16px",
            "padding_base": "12px",
            "radius_base": "6px",
            "control_height": "36px"
        }
    }
})json";

// Some placeholder names begin with another: @colorPrimary starts @colorPrimaryBg, which starts
// @colorPrimaryBgHover. Plain text replacement must therefore take longer names first; putting
// #123456 for @colorPrimary too early would turn @colorPrimaryBg into #123456Bg. Between rules of
// equal specificity the later one wins, so order matters: :pressed follows :hover on QPushButton
// because a pressed button is usually hovered too, and a selected list item keeps its selected
// background under the cursor. QWK--WindowBar names the class QWK::WindowBar, since Qt selectors
// write the colons as dashes, and > matches direct children only.
const char appStyleSheetTemplate[] = R"qss(/* ========== 全局基础样式 ========== */
QWidget {
    font-family: "Segoe UI", "Microsoft YaHei";
    font-size: @font_base;
    color: @colorText;
    background-color: @colorBgContainer;
}

* {
    font-family: "Segoe UI", "Microsoft YaHei";
    font-size: @font_base;
    color: @colorText;
    background-color: @colorBgContainer;
    selection-background-color: @colorPrimaryBg;
    selection-color: @colorPrimaryText;
}

/* ========== 标题栏 ========== */
QWK--WindowBar[bar-active=true] {
    background-color: @colorPrimary;
}

QWK--WindowBar[bar-active=false] {
    background-color: @colorPrimaryBgHover;
}

QWK--WindowBar>QLabel#win-title-label {
    padding: 0;
    border: none;
    color: @colorText;
    background-color: transparent;
    min-height: 28px;
}

QWK--WindowBar>QAbstractButton[system-button=true] {
    qproperty-iconSize: 12px 12px;
    min-width: 40px;
    border: none;
    padding: 0;
    background-color: transparent;
}

QWK--WindowBar>QAbstractButton#pin-button {
    qproperty-iconNormal: url(":/window-bar/pin.svg");
    qproperty-iconChecked: url(":/window-bar/pin-fill.svg");
    qproperty-iconSize: 15px 15px;
}

QWK--WindowBar>QAbstractButton#min-button {
    qproperty-iconNormal: url(":/window-bar/minimize.svg");
}

QWK--WindowBar>QAbstractButton#max-button {
    qproperty-iconNormal: url(":/window-bar/maximize.svg");
    qproperty-iconChecked: url(":/window-bar/restore.svg");
}

QWK--WindowBar>QAbstractButton#close-button {
    qproperty-iconNormal: url(":/window-bar/close.svg");
}

QWK--WindowBar>QAbstractButton#pin-button:hover,
QWK--WindowBar>QAbstractButton#pin-button:pressed {
    background-color: @colorPrimaryBgHover;
}

QWK--WindowBar>QAbstractButton#min-button:hover,
QWK--WindowBar>QAbstractButton#min-button:pressed {
    background-color: @colorPrimaryBgHover;
}

QWK--WindowBar>QAbstractButton#max-button:hover,
QWK--WindowBar>QAbstractButton#max-button:pressed {
    background-color: @colorPrimaryBgHover;
}

QWK--WindowBar>QAbstractButton#close-button:hover,
QWK--WindowBar>QAbstractButton#close-button:pressed {
    background-color: @colorError;
}

QWK--WindowBar>QAbstractButton#icon-button {
    qproperty-iconNormal: url(":/app/example.png");
    qproperty-iconSize: 18px 18px;
    min-width: 40px;
    border: none;
    padding: 0;
    background-color: transparent;
}

/* ========== 按钮 ========== */
QPushButton {
    background-color: @colorPrimary;
    color: @colorWhite;
    border: 1px solid @colorPrimaryBorder;
    border-radius: @radius_base;
    padding: @padding_base;
    min-height: @control_height;
    min-width: 80px;
}

QPushButton:hover {
    background-color: @colorPrimaryHover;
    border-color: @colorPrimaryBorderHover;
}

QPushButton:pressed {
    background-color: @colorPrimaryActive;
    border-color: @colorPrimaryBorder;
}

QPushButton:disabled {
    background-color: @colorFillQuaternary;
    border-color: @colorBorderSecondary;
    color: @colorTextQuaternary;
}

/* ========== 标签 ========== */
QLabel {
    background-color: transparent;
    padding: @padding_base;
    color: @colorText;
}

/* ========== 输入框 ========== */
QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, QDateTimeEdit {
    background-color: @colorBgContainer;
    border: 1px solid @colorBorder;
    border-radius: @radius_base;
    padding: @padding_base;
    min-height: @control_height;
    color: @colorText;
}

QLineEdit:hover, QTextEdit:hover, QPlainTextEdit:hover, QComboBox:hover, QSpinBox:hover, QDateTimeEdit:hover {
    border-color: @colorPrimaryHover;
}

QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus, QSpinBox:focus, QDateTimeEdit:focus {
    border-color: @colorPrimary;
}

/* ========== 下拉框 ========== */
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: top right;
    width: 20px;
    border-left: 1px solid @colorBorder;
}

QComboBox QAbstractItemView {
    background-color: @colorBgContainer;
    border: 1px solid @colorBorder;
    selection-background-color: @colorPrimaryBg;
    selection-color: @colorPrimaryText;
}

/* ========== 复选框和单选框 ========== */
QCheckBox, QRadioButton {
    background-color: transparent;
    color: @colorText;
}

QCheckBox::indicator, QRadioButton::indicator {
    width: 16px;
    height: 16px;
    border: 1px solid @colorBorder;
    background-color: @colorBgContainer;
}

QCheckBox::indicator {
    border-radius: @radius_small;
}

QRadioButton::indicator {
    border-radius: 8px;
}

QCheckBox::indicator:checked {
    background-color: @colorPrimary;
    border-color: @colorPrimary;
    image: url(":/theme/checked.svg");
}

QRadioButton::indicator:checked {
    background-color: @colorPrimary;
    border-color: @colorPrimary;
    image: url(":/theme/radio-checked.svg");
}

QCheckBox:disabled {
    color: @colorTextQuaternary;
}

QRadioButton:disabled {
    color: @colorTextQuaternary;
}

/* ========== 选项卡 ========== */
QTabWidget::pane {
    border: 1px solid @colorBorder;
    border-radius: @radius_base;
}

QTabBar::tab {
    background-color: @colorBgContainer;
    padding: @padding_base;
    margin-right: 4px;
}

QTabBar::tab:selected {
    background-color: @colorPrimaryBg;
    border-bottom: 2px solid @colorPrimary;
    color: @colorPrimaryText;
}

QTabBar::tab:hover {
    background-color: @colorPrimaryBgHover;
}

/* ========== 滚动条 ========== */
QScrollBar:vertical {
    width: 10px;
    background-color: @colorFillQuaternary;
    margin: 10px 0 10px 0;
}

QScrollBar:horizontal {
    height: 10px;
    background-color: @colorFillQuaternary;
    margin: 0 10px 0 10px;
}

QScrollBar::handle:vertical {
    background-color: #eaeaea;
    min-height: 30px;
    border-radius: 5px;
}

QScrollBar::handle:horizontal {
    background-color: #eaeaea;
    min-width: 30px;
    border-radius: 5px;
}

QScrollBar::handle:hover {
    background-color: #b0b0b0;
}

QScrollBar::handle:pressed {
    background-color: #b0b0b0;
}

QScrollBar::add-line, QScrollBar::sub-line {
    width: 0;
    height: 0;
}

QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}

/* ========== 树形视图 ========== */
QTreeView {
    alternate-background-color: @colorBgContainer;
}

QTreeView::item:hover {
    background-color: @colorPrimaryBgHover;
}

QTreeView::item:selected {
    background-color: @colorPrimaryBg;
    color: @colorPrimaryText;
}

/* ========== 列表视图 ========== */
QListView {
    outline: none;
    background-color: @colorBgContainer;
    alternate-background-color: @colorFillQuaternary;
    border: 1px solid @colorBorder;
    border-radius: @radius_base;
    padding: 2px;
}

QListView::item {
    border-radius: @radius_small;
    padding: @padding_base;
    margin: 1px;
}

QListView::item:hover {
    background-color: @colorPrimaryBgHover;
}

QListView::item:selected, QListView::item:selected:active {
    background-color: @colorPrimaryBg;
    color: @colorPrimaryText;
}

QListView::item:selected:!active {
    background-color: @colorFillSecondary;
    color: @colorTextSecondary;
}

/* ========== 分组框 ========== */
QGroupBox {
    border: 1px solid @colorBorder;
    border-radius: @radius_base;
    margin-top: 16px;
    padding-top: 20px;
}

QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    color: @colorTextSecondary;
}

QGroupBox {
    border: 1px solid @colorBorder;
    border-radius: @radius_base;
    margin-top: 1ex;
}

QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    background-color: transparent;
    color: @colorTextSecondary;
}

/* ========== 滑块 ========== */
QSlider::groove:horizontal {
    height: 4px;
    background-color: @colorFillQuaternary;
}

QSlider::handle:horizontal {
    width: 16px;
    height: 16px;
    margin: -6px 0;
    border-radius: 8px;
    background-color: @colorPrimary;
}

QSlider::add-page:horizontal {
    background-color: @colorFillQuaternary;
}

QSlider::sub-page:horizontal {
    background-color: @colorPrimary;
}

/* ========== 进度条 ========== */
QProgressBar {
    border: 1px solid @colorBorder;
    border-radius: @radius_base;
    background-color: @colorFillQuaternary;
    text-align: center;
    color: @colorText;
    min-height: 10px;
}

QProgressBar::chunk {
    background-color: @colorPrimary;
    border-radius: calc(@radius_base - 1px);
}

/* ========== 菜单 ========== */
QMenu {
    background-color: @colorBgContainer;
    border: 1px solid @colorBorder;
}

QMenu::item {
    padding: 6px 24px;
    border-radius: @radius_small;
}

QMenu::item:selected {
    background-color: @colorPrimaryBg;
    color: @colorPrimaryText;
}

QMenu::separator {
    height: 1px;
    background-color: @colorBorder;
}

/* ========== 表头 ========== */
QHeaderView::section {
    background-color: @colorBgContainer;
    border: 1px solid @colorBorder;
}

QTableView QTableCornerButton::section {
    background-color: @colorBgContainer;
    border: 1px solid @colorBorder;
}

/* ========== 工具栏 ========== */
QToolBar {
    background-color: @colorBgContainer;
    border-bottom: 1px solid @colorBorder;
}

QToolBar::separator {
    background-color: @colorBorder;
}

/* ========== 对话框 ========== */
QDialog {
    background-color: @colorBgContainer;
    border: 1px solid @colorBorder;
    border-radius: @radius_base;
}

QMessageBox QLabel#qt_msgbox_label {
    color: @colorText;
    padding: 12px;
}

QMessageBox QPushButton {
    min-width: 80px;
}

/* ========== 工具提示 ========== */
QToolTip {
    color: @colorText;
    background-color: @colorBgContainer;
    border: 1px solid @colorBorder;
    border-radius: @radius_small;
    padding: 4px 8px;
}

/* ========== 状态样式 ========== */
.error-border {
    border-color: @colorError !important;
}

.error-text {
    color: @colorError !important;
}

.disabled-text {
    color: @colorTextQuaternary;
}

.disabled-bg {
    background-color: @colorFillQuaternary;
}

/* ========== 链接 ========== */
QLabel[link="true"] {
    color: @colorLink;
}

QLabel[link="true"]:hover {
    color: @colorLinkHover;
}

/* ========== 尺寸类 ========== */
.small {
    font-size: 12px;
    padding: 4px;
    icon-size: 16px;
}

.medium {
    font-size: 14px;
    padding: 8px;
    icon-size: 20px;
}

.large {
    font-size: 16px;
    padding: 12px;
    icon-size: 24px;
}

/* ========== 工具按钮 ========== */
QToolButton {
    padding: 4px;
    border-radius: @radius_small;
    background-color: transparent;
}

QToolButton:hover {
    background-color: @colorPrimaryBgHover;
}

QToolButton:pressed {
    background-color: @colorPrimaryBg;
}

/* ========== 分割器 ========== */
QSplitter::handle {
    background-color: @colorBorder;
    margin: 2px;
}

QSplitter::handle:hover {
    background-color: @colorPrimary;
}

/* ========== 状态栏 ========== */
QStatusBar {
    background-color: @colorBgContainer;
    border-top: 1px solid @colorBorder;
    color: @colorText;
    min-height: 24px;
}

QStatusBar::item {
    border: none;
    border-right: 1px solid @colorBorder;
}

/* ========== 交互状态 ========== */
.active {
    background-color: @colorPrimaryActive;
    color: @colorPrimaryTextActive;
}

.hover {
    background-color: @colorPrimaryBgHover;
    color: @colorPrimaryTextHover;
}
)qss";
