#pragma once

#include <QColor>
#include <QHash>
#include <QWidget>

class QTableWidget;

// A two-column table of named colours (name, colour swatch), sorted by name.
class ColorListWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ColorListWidget(QWidget *parent = nullptr);

    void setColors(const QHash<QString, QColor> &colors);

private:
    QTableWidget *m_table = nullptr;
};
