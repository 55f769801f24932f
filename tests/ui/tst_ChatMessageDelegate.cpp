/*
 * Tests the delegate's size hints, painting, text layout and hit testing without a view. Small
 * helpers build the message and the style option, and render() takes the row height from
 * sizeHint() before it calls paint(), so the painting tests also depend on the hint. Expected
 * positions are derived from textSize() and the application font's metrics, which keeps them
 * independent of the installed font. The selection is state held by the delegate, so render() sets
 * it for one picture and clears it again.
 */
#include "network/ChatMessage.h"
#include "ui/ChatMessageDelegate.h"
#include "ui/ChatMessageModel.h"
#include "ui/ThemeManager.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

// Rows are rendered onto a magenta canvas, so that every painted pixel is
// told apart from the background, and sampled where the bubble, its tail,
// the avatar and the name line must be.
class tst_ChatMessageDelegate : public QObject
{
    Q_OBJECT

private:
    static constexpr int RowWidth = 680;  // viewport width for the default maximum width 600
    // Theme colours may be translucent and then mix with this colour, so expected values go
    // through onCanvas() before a comparison.
    const QColor canvas = QColor(255, 0, 255);

    // The kind decides the layout: 0 goes left with an avatar, 1 goes right, and 2 is a centred
    // system line. An empty name leaves out the name line, and an empty avatar gives the
    // placeholder disc.
    static ChatMessage message(const QString &content, int kind, const QString &name = QString(),
                               const QString &avatar = QString())
    {
        ChatMessage m(content, kind, QDateTime::currentDateTime());
        m.senderName = name;
        m.avatar = avatar;
        return m;
    }

    QStyleOptionViewItem option(const QRect &rect) const
    {
        QStyleOptionViewItem opt;
        opt.rect = rect;
        opt.font = QApplication::font();
        // Assigning the font doesn't update the option's metrics, so they are set as well;
        // otherwise the delegate could measure with one font and paint with another.
        opt.fontMetrics = QFontMetrics(opt.font);
        return opt;
    }

    // Renders row 0 of a two-row model; the height comes from the size hint.
    QImage render(ChatMessageDelegate &delegate, const ChatMessage &m, bool selectionRow = false,
                  int selStart = -1, int selEnd = -1)
    {
        // Local to this call, while the delegate outlives it. That is why the selection, which
        // refers to an index of this model, is reset before returning.
        ChatMessageModel model;
        model.addMessage(m);
        model.addMessage(m);  // a second row to stand for "another row"
        const QModelIndex row = model.index(0, 0);
        // With selectionRow false the range goes to row 1, and row 0, the one painted, must show
        // no highlight.
        delegate.setSelection(selectionRow ? row : model.index(1, 0), selStart, selEnd);
        // The height of 10 is arbitrary; the width is what matters, and the real height is taken
        // from the hint.
        const QSize hint = delegate.sizeHint(option(QRect(0, 0, RowWidth, 10)), row);
        QImage image(RowWidth, hint.height(), QImage::Format_ARGB32_Premultiplied);
        // Text drawn on the image must have the size the screen's metrics measure.
        const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
        // Converts dots per inch to dots per metre, an inch being 0.0254 m: 96 dpi gives 96 /
        // 0.0254, rounded to 3780. A font sized in points would otherwise be drawn at the image's
        // own resolution and miss the measured positions.
        image.setDotsPerMeterX(qRound(dpi / 0.0254));
        image.setDotsPerMeterY(qRound(dpi / 0.0254));
        image.fill(canvas);
        QPainter painter(&image);
        painter.setFont(QApplication::font());
        delegate.paint(&painter, option(QRect(0, 0, RowWidth, hint.height())), row);
        painter.end();
        // Drops the index into the local model before that model is destroyed.
        delegate.setSelection(QModelIndex(), -1, -1);
        return image;
    }

    // The colour that `color` leaves on the canvas where it covers a pixel fully.
    QColor onCanvas(const QColor &color) const
    {
        // Lets QPainter do the blending in the same image format that render() uses, so rounding
        // agrees. Black at 20 % opacity, for example, turns 255, 0, 255 into about 204, 0, 204.
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        pixel.fill(canvas);
        QPainter painter(&pixel);
        painter.fillRect(0, 0, 1, 1, color);
        painter.end();
        return pixel.pixelColor(0, 0);
    }

    // Compares channel by channel and ignores alpha. The small tolerance absorbs rounding in the
    // blending.
    static bool near(const QColor &a, const QColor &b, int tolerance = 3)
    {
        return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance;
    }

    static QColor token(const char *name)
    {
        return ThemeManager::instance()->getColor(QString::fromLatin1(name));
    }

    // Measures with the same font that option() hands to the delegate, so the results can be
    // compared to the pixel.
    static QSize textSize(const ChatMessageDelegate &d, const QString &text)
    {
        return d.textSize(QFontMetrics(QApplication::font()), text);
    }

    // Names are drawn in the delegate's small font, so the band above the bubble has that font's
    // height and not the message font's.
    static int nameHeight()
    {
        return QFontMetrics(ChatMessageDelegate::smallFont(QApplication::font())).height();
    }

    // Highlighted pixels: the selection's blue over the bubble.
    static bool isHighlight(const QColor &c) { return c.blue() > c.red() + 40 && c.blue() > c.green() + 20; }

private slots:
    void sizeHints();
    void longTextWrapsWithinMaximumWidth();

    void placement_data();
    void placement();
    void nameLineAboveBubble_data();
    void nameLineAboveBubble();
    void systemLineCentred();
    void longSystemLineStaysInsideTheRow();
    void avatarImageAndPlaceholder();

    void textIsNeverMarkup();
    void documentPositionsAreContentPositions_data();
    void documentPositionsAreContentPositions();
    void selectionHighlight_data();
    void selectionHighlight();

    void hitTest_data();
    void hitTest();
    void viewportWidthSetsMaximumWidth();
};

void tst_ChatMessageDelegate::sizeHints()
{
    ChatMessageDelegate d;
    ChatMessageModel model;
    model.addMessage(message(QStringLiteral("hello"), 0, QStringLiteral("alice")));
    model.addMessage(message(QStringLiteral("hello"), 0));
    model.addMessage(message(QStringLiteral("hello"), 1, QStringLiteral("bob")));
    model.addMessage(message(QStringLiteral("hello"), 2));
    const QStyleOptionViewItem opt = option(QRect(0, 0, RowWidth, 10));
    const QSize text = textSize(d, QStringLiteral("hello"));
    // The bubble adds 12 px above and below the text and can't be lower than the 40 px avatar:
    // text 15 px high gives 39, so 40 is used, while 20 px gives 44.
    const int body = qMax(text.height() + 24, 40);

    const QSize named = d.sizeHint(opt, model.index(0, 0));
    const QSize unnamed = d.sizeHint(opt, model.index(1, 0));
    const QSize own = d.sizeHint(opt, model.index(2, 0));
    const QSize system = d.sizeHint(opt, model.index(3, 0));

    // The 30 px are a gap of 2 below the name line and 28 of empty space under the bubble. Without
    // a name the gap goes too, which leaves 28.
    QCOMPARE(named.height(), nameHeight() + body + 30);
    QCOMPARE(unnamed.height(), body + 28);
    // Side and sender's name don't influence the size: "alice" and "bob" give the same hint for
    // the same text.
    QCOMPARE(own, named);
    // 80 is the 56 px that avatar and margins take up on one side plus 24 px of horizontal padding
    // in the bubble.
    QCOMPARE(named.width(), text.width() + 80);
    QCOMPARE(system.height(), text.height() + 60);
    QVERIFY(system.width() <= d.maximumWidth() / 2);
}

void tst_ChatMessageDelegate::longTextWrapsWithinMaximumWidth()
{
    ChatMessageDelegate d;
    ChatMessageModel model;
    const QString longText = QStringLiteral("word ").repeated(300);
    model.addMessage(message(longText, 0));
    model.addMessage(message(longText, 2));
    const QStyleOptionViewItem opt = option(QRect(0, 0, RowWidth, 10));
    const QSize text = textSize(d, longText);
    // 80 px of the maximum are taken by avatar and padding, so with the default of 600 the text
    // wraps at 520 or less.
    QVERIFY(text.width() <= d.maximumWidth() - 80);
    // Proves that the text really wrapped, since a single line cut off at the maximum would also
    // pass the width check.
    QVERIFY(text.height() > 3 * QFontMetrics(QApplication::font()).height());
    QCOMPARE(d.sizeHint(opt, model.index(0, 0)).width(), text.width() + 80);
    QVERIFY(d.sizeHint(opt, model.index(0, 0)).width() <= d.maximumWidth());
    // A long system line takes exactly half the maximum, 300 px, instead of the bubble's width.
    QCOMPARE(d.sizeHint(opt, model.index(1, 0)).width(), d.maximumWidth() / 2);
}

void tst_ChatMessageDelegate::placement_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("left");
    QTest::addColumn<QString>("bubbleToken");
    QTest::newRow("another user's line") << 0 << true << QStringLiteral("colorFillQuaternary");
    QTest::newRow("own line") << 1 << false << QStringLiteral("colorPrimaryBg");
    // Any kind without a layout of its own is drawn like an own line; 7 stands for such a value.
    QTest::newRow("unknown kind placed as own") << 7 << false << QStringLiteral("colorPrimaryBg");
}

void tst_ChatMessageDelegate::placement()
{
    QFETCH(int, kind);
    QFETCH(bool, left);
    QFETCH(QString, bubbleToken);
    ChatMessageDelegate d;
    const QString content = QStringLiteral("hello there");
    const QImage image = render(d, message(content, kind));
    const QSize text = textSize(d, content);
    const int bubbleW = text.width() + 24;
    // These messages have no sender name, so the bubble starts at y = 0 and this is its middle.
    const int midY = (text.height() + 24) / 2;
    const QColor bubble = onCanvas(token(bubbleToken.toLatin1().constData()));
    const QColor disc = onCanvas(token("colorFill"));
    // Index of the last pixel column, 679, from which the positions on the right side are counted.
    const int right = RowWidth - 1;

    // Avatar 40 x 40 at the row's top, 8 px from its side; the other side is empty.
    const int avatarX = left ? 8 + 20 : right - 48 + 20;
    // The place where the avatar would be if the row were mirrored: 651 for a left row, 28 for a
    // right one.
    const int otherX = left ? right - 48 + 20 : 8 + 20;
    QVERIFY2(near(image.pixelColor(avatarX, 20), disc), "avatar disc");
    QVERIFY(near(image.pixelColor(otherX, 20), canvas));
    // The disc is round: its bounding square's corner stays empty.
    QVERIFY(near(image.pixelColor(avatarX - 19, 1), canvas));

    // Bubble beside the avatar, its tail pointing at it; nothing past its far edge.
    const int bubbleLeft = left ? 56 : right - 80 - text.width();
    // On the right, a text 100 px wide puts the bubble at 679 - 80 - 100 = 499, and adding 124
    // gives 623. That leaves 8 px to the avatar, which starts at 631.
    const int bubbleRight = bubbleLeft + bubbleW;  // exclusive
    QVERIFY2(near(image.pixelColor(bubbleLeft + 4, midY), bubble), "bubble near edge");
    QVERIFY2(near(image.pixelColor(bubbleRight - 4, midY), bubble), "bubble far edge");
    // Both samples hit the third pixel outside the bubble. The offsets differ because bubbleLeft
    // is the first pixel inside, while bubbleRight is already the first one outside.
    const int tailX = left ? bubbleLeft - 3 : bubbleRight + 2;
    QVERIFY2(near(image.pixelColor(tailX, 20), bubble), "tail");
    // The tail is narrow: it shows at the height of the avatar's centre but not near the top of
    // the row.
    QVERIFY(near(image.pixelColor(tailX, 4), canvas));
    // The side away from the avatar must have no tail.
    const int outsideX = left ? bubbleRight + 4 : bubbleLeft - 4;
    QVERIFY(near(image.pixelColor(outsideX, midY), canvas));
    // Nothing is drawn in the 28 px left below the bubble.
    for (int x = 0; x < RowWidth; x += 7)
        QVERIFY(near(image.pixelColor(x, image.height() - 2), canvas));
}

void tst_ChatMessageDelegate::nameLineAboveBubble_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("left") << 0;
    QTest::newRow("right") << 1;
}

void tst_ChatMessageDelegate::nameLineAboveBubble()
{
    QFETCH(int, kind);
    ChatMessageDelegate d;
    // A wide name over a narrow bubble. In common fonts it is wider than "hi" plus padding, so the
    // extent check below has something to catch.
    const QString name = QStringLiteral("WWWWWW");
    const QImage image = render(d, message(QStringLiteral("hi"), kind, name));
    const int nameH = nameHeight();
    const int bodyTop = nameH + 2;
    const QColor disc = onCanvas(token("colorFill"));
    const int avatarX = kind == 0 ? 28 : RowWidth - 1 - 48 + 20;

    // The avatar starts below the name line, beside the bubble's top.
    QVERIFY(near(image.pixelColor(avatarX, bodyTop + 20), disc));
    // Beside the name line the avatar's column must be empty, which fails if the avatar starts at
    // the top of the row.
    QVERIFY(near(image.pixelColor(avatarX, nameH / 2), canvas));

    // Grey name text inside the name band, over the bubble's horizontal extent.
    const QSize text = textSize(d, QStringLiteral("hi"));
    const int bubbleLeft = kind == 0 ? 56 : RowWidth - 1 - 80 - text.width();
    const int bubbleRight = bubbleLeft + text.width() + 24;
    // Guards the loop: with no name drawn at all, its checks would pass without having looked at
    // anything.
    int inked = 0;
    for (int y = 0; y < nameH; ++y) {
        for (int x = 0; x < RowWidth; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Wider tolerance than usual, so that the faintest antialiased edge pixels, whose tint
            // says little, are skipped.
            if (near(c, canvas, 10))
                continue;
            ++inked;
            QVERIFY2(x >= bubbleLeft && x < bubbleRight, "name text outside the bubble's extent");
            // Grey blended over magenta keeps red and blue equal.
            QVERIFY2(qAbs(c.red() - c.blue()) < 30 && c.green() > 0, "name text is grey");
        }
    }
    QVERIFY(inked > 0);
}

void tst_ChatMessageDelegate::systemLineCentred()
{
    ChatMessageDelegate d;
    const QImage image = render(d, message(QStringLiteral("room opened"), 2));
    // The start values are reversed on purpose: if nothing is painted, maxX stays at -1, below
    // minX, and the first check fails.
    int minX = RowWidth, maxX = -1, minY = image.height();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < RowWidth; ++x) {
            if (near(image.pixelColor(x, y), canvas, 1))
                continue;
            minX = qMin(minX, x);
            maxX = qMax(maxX, x);
            minY = qMin(minY, y);
        }
    }
    QVERIFY(maxX > minX);
    // Left and right margins are equal when minX + maxX + 1 equals the row width; ink from 300 to
    // 379 gives 680. The allowance of 2 covers glyph bearings and integer rounding.
    QVERIFY(qAbs((minX + maxX + 1) - RowWidth) <= 2);  // centred
    QCOMPARE(minY, 8);
    // A left avatar without a name line would cover this point.
    QVERIFY(near(image.pixelColor(28, 28), canvas));  // no avatar
    // A smaller font than the bubbles.
    QVERIFY(ChatMessageDelegate::smallFont(QApplication::font()).pointSizeF()
            < QApplication::font().pointSizeF());
}

void tst_ChatMessageDelegate::longSystemLineStaysInsideTheRow()
{
    ChatMessageDelegate d;
    const QImage image = render(d, message(QStringLiteral("notice ").repeated(400), 2));
    // Ink in the outermost columns would mean that the line was painted unwrapped or past its box.
    for (int y = 0; y < image.height(); ++y) {
        QVERIFY(near(image.pixelColor(0, y), canvas, 1));
        QVERIFY(near(image.pixelColor(RowWidth - 1, y), canvas, 1));
    }
}

void tst_ChatMessageDelegate::avatarImageAndPlaceholder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString red = dir.filePath(QStringLiteral("red.png"));
    // Twice the avatar's 40 px, so it has to be scaled. A single colour keeps the centre red
    // however that is done.
    QImage redImage(80, 80, QImage::Format_RGB32);
    redImage.fill(Qt::red);
    QVERIFY(redImage.save(red));

    ChatMessageDelegate d;
    const QColor disc = onCanvas(token("colorFill"));
    QVERIFY(near(render(d, message(QStringLiteral("x"), 0, QString(), red)).pixelColor(28, 20),
                 QColor(Qt::red)));
    // A path that can't be loaded must give the same disc as an empty path, and not a hole in the
    // row.
    QVERIFY(near(render(d, message(QStringLiteral("x"), 0, QString(),
                                   dir.filePath(QStringLiteral("missing.png"))))
                     .pixelColor(28, 20),
                 disc));
    QVERIFY(near(render(d, message(QStringLiteral("x"), 0)).pixelColor(28, 20), disc));
}

void tst_ChatMessageDelegate::textIsNeverMarkup()
{
    const QString content = QStringLiteral("<b>bold</b> <img src=\"x.png\"> &amp;\nnext");
    QTextDocument document;
    // At 5000 px nothing wraps, so every extra line comes from a line break in the content.
    ChatMessageDelegate::layoutText(document, content, QApplication::font(), 5000);
    const QString plain = document.toPlainText();
    QVERIFY2(plain.contains(QStringLiteral("<b>bold</b> <img src=\"x.png\"> &amp;")), qPrintable(plain));
    // Looks at the formats as well as the text, since markup that took effect would leave an image
    // fragment or a bold weight behind. The explicit colour check shows that the theme's text
    // colour was applied.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QVERIFY(!it.fragment().charFormat().isImageFormat());
            QCOMPARE(it.fragment().charFormat().fontWeight(), int(QFont::Normal));
            QCOMPARE(it.fragment().charFormat().foreground().color(), token("colorText"));
        }
    }
    // "\n" breaks the line.
    QVERIFY(document.size().height() > 0);  // lays the document out
    // The break is a line separator within one paragraph: one block with two lines. Separate
    // blocks could bring paragraph spacing that the font metrics know nothing about.
    QCOMPARE(document.blockCount(), 1);
    QCOMPARE(document.begin().layout()->lineCount(), 2);
}

void tst_ChatMessageDelegate::documentPositionsAreContentPositions_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("shown");  // the document's text, line breaks as "\n"
    // For content that must come through unchanged, with the expected text equal to the input.
    const auto same = [](const char *name, const QString &content) {
        QTest::newRow(name) << content << content;
    };
    same("runs of spaces", QStringLiteral("a   b    c"));
    same("leading and trailing", QStringLiteral("  x  "));
    same("line breaks", QStringLiteral("one\n\ntwo\n"));
    same("tab", QStringLiteral("a\tb"));
    same("escaped characters", QStringLiteral("<&>\"' &nbsp;"));
    // The carriage return becomes a space and is not dropped, so four characters stay four and the
    // positions behind it don't shift.
    QTest::newRow("carriage return and line feed") << QStringLiteral("a\r\nb") << QStringLiteral("a \nb");
    QTest::newRow("lone carriage return") << QStringLiteral("a\rb") << QStringLiteral("a b");
}

void tst_ChatMessageDelegate::documentPositionsAreContentPositions()
{
    QFETCH(QString, content);
    QFETCH(QString, shown);
    QTextDocument document;
    ChatMessageDelegate::layoutText(document, content, QApplication::font(), 5000);
    // A document counts one extra character for its final paragraph end, so "a\tb" gives 4 - 1 =
    // 3. Equal counts are what allow a position in the content to be used directly as a cursor
    // position.
    QCOMPARE(document.characterCount() - 1, content.size());
    // toRawText() leaves line separators and non-breaking spaces as they are; both are mapped back
    // here, which shows exactly which substitutions the layout may make.
    QString plain = document.toRawText();
    plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
    plain.replace(QChar::Nbsp, QLatin1Char(' '));
    QCOMPARE(plain, shown);

    // The bubble is measured with font metrics: the document must break its
    // lines where they do, or the text runs out of the bubble.
    document.size();  // lays the document out
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines += block.layout()->lineCount();
    const QFontMetrics fm(QApplication::font());
    ChatMessageDelegate d;
    // The number of lines is recovered from the measured height. Rounding covers the leading that
    // the last line may lack: 47 px at a spacing of 16 is 2.94, so 3 lines.
    QCOMPARE(lines, qRound(double(d.textSize(fm, content).height()) / fm.lineSpacing()));
}

void tst_ChatMessageDelegate::selectionHighlight_data()
{
    QTest::addColumn<bool>("selectionRow");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("firstLit");  // first highlighted character, -1 for none
    QTest::addColumn<int>("lastLit");
    // The ends may come in either order, and the higher one is exclusive: 5 and 2 light characters
    // 2, 3 and 4.
    QTest::newRow("5 to 2 lights 2..4") << true << 5 << 2 << 2 << 4;
    // The content has ten characters, so the last one that can be lit is 9.
    QTest::newRow("past the end is cut") << true << 7 << 100 << 7 << 9;
    QTest::newRow("empty range") << true << 3 << 3 << -1 << -1;
    QTest::newRow("another row") << false << 2 << 5 << -1 << -1;
}

void tst_ChatMessageDelegate::selectionHighlight()
{
    QFETCH(bool, selectionRow);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, firstLit);
    QFETCH(int, lastLit);
    // Equal letters without ascenders leave the top of the line box free of ink, so a sample there
    // sees just bubble or highlight.
    const QString content = QStringLiteral("aaaaaaaaaa");
    ChatMessageDelegate d;
    const QImage image = render(d, message(content, 0), selectionRow, start, end);
    const QFontMetrics fm(QApplication::font());
    const int y = 12 + 1;  // top of the line box, above any glyph of "a"
    for (int i = 0; i < content.size(); ++i) {
        // The text starts at 68, which is 56 for the bubble's left edge plus 12 of padding.
        // Averaging the advances before and after a character gives its middle: at 8 px each,
        // character 2 is sampled at 68 + (16 + 24) / 2 = 88.
        const int x = 68 + (fm.horizontalAdvance(content.left(i)) + fm.horizontalAdvance(content.left(i + 1))) / 2;
        // Characters outside the range are tested too, so a highlight that is one character too
        // long or too short fails.
        const bool lit = firstLit >= 0 && i >= firstLit && i <= lastLit;
        QVERIFY2(isHighlight(image.pixelColor(x, y)) == lit,
                 qPrintable(QStringLiteral("character %1 at %2: %3").arg(i).arg(x).arg(image.pixelColor(x, y).name())));
    }
}

void tst_ChatMessageDelegate::hitTest_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("expected");  // -2: the position before character 2, computed below
    QTest::newRow("empty text") << QString() << QPoint(3, 3) << -1;
    QTest::newRow("left of the text") << QStringLiteral("hello") << QPoint(-1, 3) << -1;
    QTest::newRow("above the text") << QStringLiteral("hello") << QPoint(3, -1) << -1;
    QTest::newRow("origin") << QStringLiteral("hello") << QPoint(0, 0) << 0;
    // 5 is the position behind the last character, the one needed to select up to the end.
    QTest::newRow("right of the end") << QStringLiteral("hello") << QPoint(4000, 3) << 5;
    // Below the text the end is returned whatever x is, whereas a point above or to the left gives
    // -1.
    QTest::newRow("below the text") << QStringLiteral("hello") << QPoint(0, 4000) << 5;
    QTest::newRow("before the third character") << QStringLiteral("hello") << QPoint() << -2;
}

void tst_ChatMessageDelegate::hitTest()
{
    QFETCH(QString, text);
    QFETCH(QPoint, point);
    QFETCH(int, expected);
    if (expected == -2) {
        // One pixel past the second character is still in the left part of the third, so the
        // nearest position is 2. It depends on the font and is therefore computed here and not in
        // the table.
        point = QPoint(QFontMetrics(QApplication::font()).horizontalAdvance(text.left(2)) + 1, 3);
        expected = 2;
    }
    ChatMessageDelegate d;
    QCOMPARE(d.hitTest(point, text), expected);
    // A miss returns -1, and nothing is expected of the debugging view in that case.
    if (expected >= 0) {
        // The debugging view mirrors the layout that was hit.
        QCOMPARE(d.debugView()->document(), d.debugView()->ownDocument());
        QCOMPARE(d.debugView()->document()->toPlainText(), text);
        // The view is filled on each hit but must not pop up as a window.
        QVERIFY(!d.debugView()->isVisible());
    }
}

void tst_ChatMessageDelegate::viewportWidthSetsMaximumWidth()
{
    ChatMessageDelegate d;
    QCOMPARE(d.maximumWidth(), 600);
    d.setViewportWidth(400);
    // The maximum is 80 px less than the viewport, in line with 600 for the 680 px rows used
    // above.
    QCOMPARE(d.maximumWidth(), 320);
    // The text gets the new maximum less 80 px for avatar and padding, 320 - 80 = 240, so the
    // changed width has to reach the measuring too.
    QVERIFY(textSize(d, QStringLiteral("word ").repeated(100)).width() <= 240);
}

// Fonts, the primary screen and the debugging widget need a full QApplication, which this macro
// creates.
QTEST_MAIN(tst_ChatMessageDelegate)
#include "tst_ChatMessageDelegate.moc"
