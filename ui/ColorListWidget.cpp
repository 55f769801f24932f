/*
 * Shows a hash of named colours as a read-only table; the widget keeps no copy of the hash, so a
 * change shows only after another setColors call.
 */
#include "ui/ColorListWidget.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

ColorListWidget::ColorListWidget(QWidget *parent)
    : QWidget(parent)
{
    m_table = new QTableWidget(0, 2, this);
    m_table->setHorizontalHeaderLabels({tr("Token"), tr("Colour")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
}

void ColorListWidget::setColors(const QHash<QString, QColor> &colors)
{
    m_table->setRowCount(colors.size());
    QStringList names = colors.keys();
    // QHash yields its keys in no fixed order; sorting gives the same rows for the same colours.
    std::sort(names.begin(), names.end());
    for (int row = 0; row < names.size(); ++row) {
        auto *name = new QTableWidgetItem(names.at(row));
        name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // setItem takes ownership and deletes the item it replaces, so refilling leaks nothing.
        m_table->setItem(row, 0, name);
        auto *swatch = new QTableWidgetItem();
        swatch->setData(Qt::DisplayRole, colors.value(names.at(row)));
        m_table->setItem(row, 1, swatch);
    }
    m_table->resizeRowsToContents();
    m_table->resizeColumnToContents(0);
}
