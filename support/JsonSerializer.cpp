/*
 * Converts between QVariant values and JSON by walking Qt's meta-type information at run time. In
 * both directions a type id is looked up first among the registered optional and list converters,
 * then as a gadget, then among a few built-in types, and an id found nowhere throws. Optionals,
 * lists and gadgets recurse into the same entry point for their contents, so they nest freely. The
 * converter tables are the only shared state; they must hold a type's converter before a value of
 * that type is converted.
 */
#include "support/JsonSerializer.h"

#include <QHash>
#include <QJsonArray>
#include <QMetaProperty>
#include <QReadWriteLock>
#include <QStringList>

#include <cmath>
#include <limits>

namespace QtJsonSerializer {

namespace {

// An id unknown to the meta-type system has no name, so the number stands in, as in "type 1234",
// and error messages stay usable.
QString typeName(int typeId)
{
    const char *name = QMetaType::typeName(typeId);
    return name ? QString::fromLatin1(name) : QStringLiteral("type %1").arg(typeId);
}

QString jsonTypeName(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("bool");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::String: return QStringLiteral("string");
    case QJsonValue::Array: return QStringLiteral("array");
    case QJsonValue::Object: return QStringLiteral("object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("undefined");
}

// Never returns, so callers use it as a guard and go on without a return of their own.
[[noreturn]] void mismatch(int typeId, const QJsonValue &json)
{
    throw Exception(QStringLiteral("cannot convert a JSON %1 to %2").arg(jsonTypeName(json), typeName(typeId)));
}

// An integral JSON number within [lo, hi].
qint64 integral(int typeId, const QJsonValue &json, qint64 lo, qint64 hi)
{
    if (!json.isDouble())
        mismatch(typeId, json);
    // The order of the tests below matters: the value is cast only once it is known to be finite
    // and inside the qint64 range, because an out-of-range cast is undefined. For int, 1.5 fails
    // the floor test, and 2147483648 passes the double tests but then exceeds hi.
    const double d = json.toDouble();
    // 2^63 is the first double past the qint64 range.
    if (!std::isfinite(d) || std::floor(d) != d || d < double(lo) || d >= 9223372036854775808.0
        || qint64(d) > hi)
        throw Exception(QStringLiteral("number %1 does not fit %2").arg(d).arg(typeName(typeId)));
    return qint64(d);
}

struct ConverterTables
{
    QReadWriteLock lock;  // guards both maps; registration may race with conversions
    QHash<int, detail::OptionalConverter> optionals;
    QHash<int, detail::ListConverter> lists;
};

} // namespace

// Built on first use, so converters may be registered from static initialisers in any order; the
// language makes this first call thread-safe.
static ConverterTables &tables()
{
    static ConverterTables t;
    return t;
}

void registerTypes()
{
    tables();
    qRegisterMetaType<QStringList>();
}

// Registering a type id again replaces its earlier converter.
void JsonSerializer::addOptionalConverter(int typeId, detail::OptionalConverter converter)
{
    QWriteLocker locker(&tables().lock);
    tables().optionals.insert(typeId, std::move(converter));
}

void JsonSerializer::addListConverter(int typeId, detail::ListConverter converter)
{
    QWriteLocker locker(&tables().lock);
    tables().lists.insert(typeId, std::move(converter));
}

// Hands out a copy so that the lock is released before the converter runs. Conversions recurse
// into further lookups, and taking this non-recursive lock again while a writer waits could
// deadlock.
bool JsonSerializer::optionalConverter(int typeId, detail::OptionalConverter *out)
{
    QReadLocker locker(&tables().lock);
    auto it = tables().optionals.constFind(typeId);
    if (it == tables().optionals.constEnd())
        return false;
    *out = *it;
    return true;
}

bool JsonSerializer::listConverter(int typeId, detail::ListConverter *out)
{
    QReadLocker locker(&tables().lock);
    auto it = tables().lists.constFind(typeId);
    if (it == tables().lists.constEnd())
        return false;
    *out = *it;
    return true;
}

QVariant JsonSerializer::deserializeValue(int typeId, const QJsonValue &json) const
{
    detail::OptionalConverter optional;
    if (optionalConverter(typeId, &optional)) {
        // Only an optional accepts null; for the other types handled here it is a mismatch. An
        // invalid QVariant tells wrap to build the empty optional.
        if (json.isNull() || json.isUndefined())
            return optional.wrap(QVariant());
        return optional.wrap(deserializeValue(optional.valueType, json));
    }
    detail::ListConverter list;
    if (listConverter(typeId, &list)) {
        if (!json.isArray())
            mismatch(typeId, json);
        // Keeps the array's order. The first element that does not convert throws, so no partial
        // list is returned.
        QVariantList values;
        for (const QJsonValue &e : json.toArray())
            values.append(deserializeValue(list.elementType, e));
        return list.write(values);
    }
    // The flag test is needed because QObject pointer types have a meta-object too, and those
    // cannot be filled as values.
    if (const QMetaObject *meta = QMetaType::metaObjectForType(typeId);
        meta && (QMetaType::typeFlags(typeId) & QMetaType::IsGadget))
        return deserializeGadget(typeId, meta, json);

    switch (typeId) {
    case QMetaType::QString:
        if (!json.isString())
            mismatch(typeId, json);
        return json.toString();
    case QMetaType::Int:
        return int(integral(typeId, json, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    case QMetaType::LongLong:
        return qlonglong(integral(typeId, json, std::numeric_limits<qint64>::min(),
                                  std::numeric_limits<qint64>::max()));
    case QMetaType::QStringList: {
        if (!json.isArray())
            mismatch(typeId, json);
        QStringList out;
        for (const QJsonValue &e : json.toArray()) {
            // Elements must already be strings; numbers are not turned into text. The error names
            // QString, the element's type, rather than the list.
            if (!e.isString())
                mismatch(QMetaType::QString, e);
            out.append(e.toString());
        }
        return out;
    }
    default:
        break;
    }
    throw Exception(QStringLiteral("no converter for %1").arg(typeName(typeId)));
}

QVariant JsonSerializer::deserializeGadget(int typeId, const QMetaObject *meta, const QJsonValue &json) const
{
    if (!json.isObject())
        mismatch(typeId, json);
    const QJsonObject object = json.toObject();
    // A null copy source makes QVariant default-construct the gadget, which is then filled in
    // place. The loop follows the gadget's properties rather than the JSON keys, so unknown keys
    // are ignored.
    QVariant result(typeId, nullptr);
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString key = QString::fromLatin1(property.name());
        const auto it = object.constFind(key);
        if (it == object.constEnd())
            continue;  // a missing key leaves the default (an empty optional)
        QVariant value;
        // Each level puts its own type and key in front, so a nested failure spells out its path:
        // a string for the int d of gadget C, held in property b of gadget A, reads "A.b: C.d:
        // cannot convert a JSON string to int".
        try {
            value = deserializeValue(property.userType(), it.value());
        } catch (const Exception &e) {
            throw Exception(QStringLiteral("%1.%2: %3").arg(typeName(typeId), key, e.message()));
        }
        property.writeOnGadget(result.data(), value);
    }
    return result;
}

// Checks the kinds of type in the same order as deserializeValue. A type added to one switch needs
// its counterpart in the other, or it converts in one direction only.
QJsonValue JsonSerializer::serializeValue(const QVariant &value) const
{
    const int typeId = value.userType();
    detail::OptionalConverter optional;
    if (optionalConverter(typeId, &optional)) {
        // An invalid inner value means the optional is empty.
        const QVariant inner = optional.extract(value);
        return inner.isValid() ? serializeValue(inner) : QJsonValue(QJsonValue::Null);
    }
    detail::ListConverter list;
    if (listConverter(typeId, &list)) {
        QJsonArray array;
        for (const QVariant &e : list.read(value))
            array.append(serializeValue(e));
        return array;
    }
    if (const QMetaObject *meta = QMetaType::metaObjectForType(typeId);
        meta && (QMetaType::typeFlags(typeId) & QMetaType::IsGadget))
        return serializeGadget(value, meta);

    switch (typeId) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Int:
        return value.toInt();
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    default:
        break;
    }
    throw Exception(QStringLiteral("no converter for %1").arg(typeName(typeId)));
}

QJsonValue JsonSerializer::serializeGadget(const QVariant &value, const QMetaObject *meta) const
{
    // Every property is written, so an empty optional still has its key, with null, and reads back
    // as empty.
    QJsonObject object;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        object.insert(QString::fromLatin1(property.name()), serializeValue(property.readOnGadget(value.constData())));
    }
    return object;
}

} // namespace QtJsonSerializer
