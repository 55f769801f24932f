/*
 * Checks the conversion between JSON objects and gadget types, whose declared properties serve as
 * the JSON keys. Page holds plain values and a list of Item, and Item holds only optionals, so
 * together they cover nesting, defaults and absent values. initTestCase registers the converters
 * before any row is built or run. The slots then cover accepted input, input that must throw, and
 * a round trip from Page to JSON and back.
 */
#include "support/JsonSerializer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <optional>

// The optionals are property types, so the meta-object system must know them before it can carry
// them in a QVariant.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<qint64>)

struct Item
{
    // Each property name is also the JSON key. Renaming one changes the format and breaks the JSON
    // texts below.
    Q_GADGET
    Q_PROPERTY(std::optional<QString> label MEMBER label)
    Q_PROPERTY(std::optional<int> count MEMBER count)
    Q_PROPERTY(std::optional<qint64> stamp MEMBER stamp)

public:
    std::optional<QString> label;
    std::optional<int> count;
    std::optional<qint64> stamp;
    // An empty optional equals only another empty one, so the comparison tells a missing count
    // from a count of 0.
    bool operator==(const Item &o) const { return label == o.label && count == o.count && stamp == o.stamp; }
};
Q_DECLARE_METATYPE(Item)

struct Page
{
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(int size MEMBER size)
    Q_PROPERTY(qlonglong total MEMBER total)
    Q_PROPERTY(QStringList tags MEMBER tags)
    Q_PROPERTY(QList<Item> items MEMBER items)

public:
    QString title;
    // Both numbers start at 0 because a key missing from the input leaves the member untouched.
    int size = 0;
    qlonglong total = 0;
    QStringList tags;
    QList<Item> items;
};
Q_DECLARE_METATYPE(Page)

using QtJsonSerializer::JsonSerializer;

class tst_JsonSerializer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deserialize_data();
    void deserialize();
    void mismatchThrows_data();
    void mismatchThrows();
    void serializeWritesAbsentAsNull();
};

void tst_JsonSerializer::initTestCase()
{
    QtJsonSerializer::registerTypes();
    // Each optional's value type and each list's element type needs its own registration, so a new
    // kind of property in Item or Page may need a line here.
    JsonSerializer::registerOptionalConverters<QString>();
    JsonSerializer::registerOptionalConverters<int>();
    JsonSerializer::registerOptionalConverters<qint64>();
    JsonSerializer::registerListConverters<Item>();
}

static QJsonObject json(const char *text)
{
    // Text that does not parse, or is not an object, yields an empty object, so a typing error in
    // a row would behave like "{}".
    return QJsonDocument::fromJson(text).object();
}

void tst_JsonSerializer::deserialize_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QString>("title");
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QList<Item>>("items");

    Item labelled;
    labelled.label = QStringLiteral("a");
    Item full;
    // This optional is set and holds an empty string, which differs from having no label at all.
    full.label = QString();
    full.count = 3;
    full.stamp = Q_INT64_C(1700000000000);

    QTest::newRow("empty object keeps defaults") << json("{}") << QString() << 0LL << QStringList() << QList<Item>();
    // The total is far beyond the int range, so it must be read as a 64-bit number.
    QTest::newRow("plain fields") << json(R"({"title":"t","size":4,"total":9007199254740991,"tags":["x","y"]})")
                                  << "t" << 9007199254740991LL << QStringList{"x", "y"} << QList<Item>();
    // The second element has null for label and count and no stamp key at all, yet must equal a
    // default Item: null and missing mean the same for an optional.
    QTest::newRow("missing and null optionals stay empty")
        << json(R"({"items":[{"label":"a"},{"label":null,"count":null}]})") << QString() << 0LL << QStringList()
        << QList<Item>{labelled, Item()};
    QTest::newRow("present optionals, empty string kept")
        << json(R"({"items":[{"label":"","count":3,"stamp":1700000000000}]})") << QString() << 0LL
        << QStringList() << QList<Item>{full};
    QTest::newRow("unknown keys ignored") << json(R"({"extra":{"a":1},"title":"z"})") << "z" << 0LL << QStringList()
                                          << QList<Item>();
}

void tst_JsonSerializer::deserialize()
{
    QFETCH(QJsonObject, input);
    QFETCH(QString, title);
    QFETCH(qlonglong, total);
    QFETCH(QStringList, tags);
    QFETCH(QList<Item>, items);

    const Page page = JsonSerializer().deserialize<Page>(input);
    QCOMPARE(page.title, title);
    QCOMPARE(page.total, total);
    QCOMPARE(page.tags, tags);
    // The sizes are compared first so that at(i) below stays in range.
    QCOMPARE(page.items.size(), items.size());
    for (int i = 0; i < items.size(); ++i)
        QVERIFY2(page.items.at(i) == items.at(i), qPrintable(QString::number(i)));
}

void tst_JsonSerializer::mismatchThrows_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::newRow("number for string") << json(R"({"title":5})");
    QTest::newRow("string for int") << json(R"({"size":"5"})");
    QTest::newRow("fraction for int") << json(R"({"size":1.5})");
    // 3000000000 is above the int maximum of 2147483647 and must be refused, not wrapped round.
    QTest::newRow("int overflow") << json(R"({"size":3000000000})");
    // Null is accepted only where the property is an optional.
    QTest::newRow("null for plain string") << json(R"({"title":null})");
    QTest::newRow("object for list") << json(R"({"items":{}})");
    QTest::newRow("number in string list") << json(R"({"tags":["a",1]})");
    QTest::newRow("string for list element") << json(R"({"items":["a"]})");
    // Being optional allows a value to be absent, not to have another type, even inside a list
    // element.
    QTest::newRow("wrong type in optional") << json(R"({"items":[{"count":"3"}]})");
}

void tst_JsonSerializer::mismatchThrows()
{
    QFETCH(QJsonObject, input);
    try {
        JsonSerializer().deserialize<Page>(input);
        // Reached only when the call above returns normally. An exception of another type is not
        // caught here and fails the test as well.
        QFAIL("no exception");
    } catch (const QtJsonSerializer::Exception &e) {
        QVERIFY(!e.message().isEmpty());
        QCOMPARE(QString::fromUtf8(e.what()), e.message());
    }
}

void tst_JsonSerializer::serializeWritesAbsentAsNull()
{
    Item item;
    item.count = 7;
    Page page;
    page.title = QStringLiteral("p");
    page.total = 2;
    page.tags = QStringList{QStringLiteral("t")};
    page.items = {item};

    const QJsonValue value = JsonSerializer().serialize(page);
    QVERIFY(value.isObject());
    // The default size is written as 0 and unset optionals as null, so no key is left out. Key
    // order does not matter when objects are compared.
    const QJsonObject expected = json(
        R"({"title":"p","size":0,"total":2,"tags":["t"],"items":[{"label":null,"count":7,"stamp":null}]})");
    QCOMPARE(value.toObject(), expected);

    // And back.
    const Page again = JsonSerializer().deserialize<Page>(value.toObject());
    QCOMPARE(again.items.size(), 1);
    // The nulls written for label and stamp must turn back into empty optionals for this to hold.
    QVERIFY(again.items.first() == item);
}

QTEST_GUILESS_MAIN(tst_JsonSerializer)
#include "tst_JsonSerializer.moc"
