#pragma once

#include "support/JsonSerializerException.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <optional>

namespace QtJsonSerializer {

namespace detail {

struct OptionalConverter
{
    int valueType = QMetaType::UnknownType;
    std::function<QVariant(const QVariant &)> extract;  // invalid QVariant when empty
    std::function<QVariant(const QVariant &)> wrap;     // invalid QVariant -> empty optional
};
struct ListConverter
{
    int elementType = QMetaType::UnknownType;
    std::function<QVariantList(const QVariant &)> read;
    std::function<QVariant(const QVariantList &)> write;
};

} // namespace detail

// Registers the serializer's own converters (idempotent). Call once at
// start-up before any conversion.
void registerTypes();

// Converts Q_GADGET records from and to JSON objects by their property list:
// the property names are the JSON keys. Supported property types: QString,
// int, qlonglong, QStringList, other registered gadgets, and the optional and
// list types registered with registerOptionalConverters / registerListConverters.
// An optional property stays empty when its key is missing or null, and is
// written as null when empty. A value of the wrong JSON type throws Exception.
//
// The converter registry is process-wide and guarded by a lock; a serializer
// object has no state of its own, so fresh ones are cheap.
class JsonSerializer
{
public:
    template <typename T>
    T deserialize(const QJsonObject &object) const
    {
        return deserializeValue(qMetaTypeId<T>(), object).template value<T>();
    }

    template <typename T>
    QJsonValue serialize(const T &value) const
    {
        return serializeValue(QVariant::fromValue(value));
    }

    QVariant deserializeValue(int typeId, const QJsonValue &json) const;
    QJsonValue serializeValue(const QVariant &value) const;

    // std::optional<T> becomes known to every serializer.
    template <typename T>
    static void registerOptionalConverters()
    {
        detail::OptionalConverter c;
        c.valueType = qMetaTypeId<T>();
        c.extract = [](const QVariant &v) -> QVariant {
            const auto o = v.value<std::optional<T>>();
            return o ? QVariant::fromValue(*o) : QVariant();
        };
        c.wrap = [](const QVariant &v) -> QVariant {
            return v.isValid() ? QVariant::fromValue(std::optional<T>(v.value<T>()))
                               : QVariant::fromValue(std::optional<T>());
        };
        addOptionalConverter(qMetaTypeId<std::optional<T>>(), std::move(c));
    }

    // QList<T> becomes known to every serializer (as a JSON array).
    template <typename T>
    static void registerListConverters()
    {
        registerSequenceConverters<QList<T>>();
    }

    // A sequential container C (QList, QLinkedList, QVector, QStack, QQueue)
    // of an already convertible element type becomes known to every
    // serializer (as a JSON array).
    template <typename C>
    static void registerSequenceConverters()
    {
        using T = typename C::value_type;
        detail::ListConverter c;
        c.elementType = qMetaTypeId<T>();
        c.read = [](const QVariant &v) {
            QVariantList out;
            for (const T &e : v.value<C>())
                out.append(QVariant::fromValue(e));
            return out;
        };
        c.write = [](const QVariantList &values) {
            C out;
            for (const QVariant &e : values)
                out.push_back(e.value<T>());
            return QVariant::fromValue(out);
        };
        addListConverter(qMetaTypeId<C>(), std::move(c));
    }

private:
    static void addOptionalConverter(int typeId, detail::OptionalConverter converter);
    static void addListConverter(int typeId, detail::ListConverter converter);
    static bool optionalConverter(int typeId, detail::OptionalConverter *out);
    static bool listConverter(int typeId, detail::ListConverter *out);

    QVariant deserializeGadget(int typeId, const QMetaObject *meta, const QJsonValue &json) const;
    QJsonValue serializeGadget(const QVariant &value, const QMetaObject *meta) const;
};

} // namespace QtJsonSerializer
