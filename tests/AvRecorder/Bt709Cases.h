#pragma once

#include <QTest>

// Full-range RGB colours with their BT.709 limited-range Y, U and V: the
// colour settings of every converter of the presenter code. For _data().
inline void addBt709Cases()
{
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::newRow("black") << 0 << 0 << 0 << 16 << 128 << 128;
    QTest::newRow("white") << 255 << 255 << 255 << 235 << 128 << 128;
    QTest::newRow("red") << 255 << 0 << 0 << 63 << 102 << 240;
    QTest::newRow("blue") << 0 << 0 << 255 << 32 << 240 << 118;
}
