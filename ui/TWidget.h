#pragma once

#include <QWidget>

// Base of the theme editor's panels.
class TWidget : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};
