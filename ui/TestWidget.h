#pragma once

#include <QPointer>
#include <QTextDocument>
#include <QWidget>

// A debugging view that mirrors the text layout of the chat bubble painter's
// last hit test. It is never shown by the client; a developer can show() it
// to see where a press landed.
class TestWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TestWidget(QWidget *parent = nullptr);
    ~TestWidget() override;

    // The document drawn by paintEvent; not owned (usually ownDocument()).
    void setDocument(QTextDocument *document);
    QTextDocument *document() const { return m_document; }
    QTextDocument *ownDocument() { return &m_ownDocument; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QTextDocument> m_document;
    QTextDocument m_ownDocument;
};
