/*
 * Paints the given QTextDocument from the widget's top left corner; the QPointer turns null when
 * the document is destroyed, and then only the plain widget is painted.
 */
#include "ui/TestWidget.h"

#include <QPainter>

TestWidget::TestWidget(QWidget *parent)
    : QWidget(parent)
{
}

TestWidget::~TestWidget() = default;

void TestWidget::setDocument(QTextDocument *document)
{
    m_document = document;
}

void TestWidget::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!m_document)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    m_document->drawContents(&painter);
}
