/*
 * Shortens texts, byte arrays, lists and JSON values for the log. Input that fits the limit comes
 * back whole; longer input is reduced to its beginning plus an ellipsis. The text, byte and list
 * overloads know the full size and let cut() append it, while the JSON overload runs
 * BoundedJsonWriter, which gives up as soon as its output passes the limit.
 */
#include "network/LogText.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace LogText {

namespace {

// total counts in the given unit, not always characters: 500 bytes cut at 300 end in "…(500 字节)".
QString cut(const QString &head, qint64 total, const char *unit)
{
    return head + QStringLiteral("…(%1 %2)").arg(total).arg(QString::fromUtf8(unit));
}

// Writes compact JSON of value onto out, stopping once out holds more than
// limit characters.
class BoundedJsonWriter
{
public:
    explicit BoundedJsonWriter(int limit)
        : m_limit(limit)
    {
    }

    // Strictly greater, so a text of exactly m_limit characters still counts as complete; the one
    // character beyond it proves that something was cut.
    bool full() const { return m_out.size() > m_limit; }
    QString text() const { return m_out; }

    void write(const QJsonValue &value)
    {
        if (full())
            return;
        switch (value.type()) {
        case QJsonValue::Null:
            m_out += QLatin1String("null");
            break;
        case QJsonValue::Bool:
            m_out += value.toBool() ? QLatin1String("true") : QLatin1String("false");
            break;
        case QJsonValue::Double:
            // 17 significant digits keep any two different doubles apart, at the price that 0.1
            // shows as 0.10000000000000001.
            m_out += QString::number(value.toDouble(), 'g', 17);
            break;
        case QJsonValue::String:
            writeString(value.toString());
            break;
        case QJsonValue::Array: {
            m_out += QLatin1Char('[');
            const QJsonArray array = value.toArray();
            bool first = true;
            for (const QJsonValue &element : array) {
                // Leaving without the closing bracket does no harm: the output is already past the
                // limit, and prefix() cuts off its end.
                if (full())
                    return;
                if (!first)
                    m_out += QLatin1Char(',');
                first = false;
                write(element);
            }
            m_out += QLatin1Char(']');
            break;
        }
        case QJsonValue::Object: {
            m_out += QLatin1Char('{');
            const QJsonObject object = value.toObject();
            bool first = true;
            for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
                if (full())
                    return;
                if (!first)
                    m_out += QLatin1Char(',');
                first = false;
                writeString(it.key());
                m_out += QLatin1Char(':');
                write(it.value());
            }
            m_out += QLatin1Char('}');
            break;
        }
        case QJsonValue::Undefined:
            break;
        }
    }

private:
    void writeString(const QString &text)
    {
        m_out += QLatin1Char('"');
        // Only as much of a long string as can still show.
        const QString shown = text.left(std::max(m_limit - int(m_out.size()), 0) + 1);
        // With 290 of 300 characters written, shown holds up to 11, just enough to reach 301 and
        // make full() true. Escapes only lengthen the output, so they cannot hide a cut.
        for (const QChar c : shown) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
                m_out += QLatin1Char('\\');
                m_out += c;
            } else if (c.unicode() < 0x20) {
                m_out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                m_out += c;
            }
        }
        m_out += QLatin1Char('"');
    }

    const int m_limit;
    QString m_out;
};

} // namespace

QString prefix(const QString &text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    return cut(text.left(maxChars), text.size(), "字符");
}

QString prefix(const QByteArray &bytes, int maxChars)
{
    if (bytes.size() <= maxChars)
        return QString::fromUtf8(bytes);
    // Cut before decoding, so 300 bytes of Chinese text show about 100 characters.
    return cut(QString::fromUtf8(bytes.left(maxChars)), bytes.size(), "字节");
}

QString prefix(const QStringList &list, int maxChars)
{
    QString joined;
    for (const QString &item : list) {
        if (joined.size() > maxChars)
            break;
        if (!joined.isEmpty())
            joined += QStringLiteral(", ");
        // One character over the limit is enough to trigger the cut below, so a huge item is never
        // copied whole.
        joined += item.left(maxChars + 1);
    }
    if (joined.size() <= maxChars)
        return joined;
    // The total here is the number of list items, not the joined length, which is unknown once the
    // loop stops early.
    return cut(joined.left(maxChars), list.size(), "项");
}

QString prefix(const QJsonValue &value, int maxChars)
{
    BoundedJsonWriter writer(maxChars);
    writer.write(value);
    const QString text = writer.text();
    if (!writer.full())
        return text;
    return text.left(maxChars) + QStringLiteral("…");
}

} // namespace LogText
