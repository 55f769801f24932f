/*
 * Checks how a file name pattern and a container become a file name for a given moment. Each row
 * pairs a pattern with its exact result, including text that must pass through unchanged.
 */
#include "recorder/FileNameTemplate.h"

#include <QtTest>

class tst_FileNameTemplate : public QObject
{
    Q_OBJECT
private slots:
    void expand_data();
    void expand();
};

void tst_FileNameTemplate::expand_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("expected");
    // At 2026-12-16 08:05:09.
    QTest::newRow("dashes") << "rec_%Y-%m-%d_%H%M%S" << "mkv" << "rec_2026-12-16_080509.mkv";
    QTest::newRow("default") << "recording_%Y%m%d_%H%M%S" << "mp4" << "recording_20261216_080509.mp4";
    QTest::newRow("no placeholders") << "lecture" << "flv" << "lecture.flv";
    // Placeholders are case-sensitive: only %Y is replaced here.
    QTest::newRow("lower-case y and s stay") << "%y_%s_%Y" << "mp4" << "%y_%s_2026.mp4";
    QTest::newRow("twice") << "%H%H-%S%S" << "avi" << "0808-0909.avi";
    QTest::newRow("other percent") << "100%_%q%" << "mov" << "100%_%q%.mov";
    // An empty pattern gets no fallback name, just the dot and the container.
    QTest::newRow("empty") << "" << "mp4" << ".mp4";
}

void tst_FileNameTemplate::expand()
{
    QFETCH(QString, pattern);
    QFETCH(QString, container);
    QFETCH(QString, expected);
    // Single-digit hour, minute and second make missing zero padding show up.
    const QDateTime when(QDate(2026, 12, 16), QTime(8, 5, 9));
    QCOMPARE(FileNameTemplate::expand(pattern, container, when), expected);
}

QTEST_GUILESS_MAIN(tst_FileNameTemplate)
#include "tst_FileNameTemplate.moc"
