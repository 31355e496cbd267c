/*
 * Wraps QUuid so that input which can't be parsed is told apart from the null identifier, and text
 * comes out in upper case.
 */
#include "FHUUID.h"

#include <QHash>

FHUUID::FHUUID() : m_uuid(QUuid::createUuid()) {}

FHUUID::FHUUID(const QUuid &uuid) : m_uuid(uuid) {}

FHUUID FHUUID::uuid() { return FHUUID(); }

std::optional<FHUUID> FHUUID::withString(const QString &string)
{
    const QUuid parsed = QUuid::fromString(string);
    // fromString() answers the null identifier for malformed text as well as for the all-zero
    // text, so the text itself has to decide. Braces are dropped first because fromString()
    // accepts them too.
    if (parsed.isNull()) {
        // Only the all-zero string itself may parse to the null identifier.
        static const QString zero = QUuid().toString(QUuid::WithoutBraces);
        QString bare = string;
        if (bare.startsWith(QLatin1Char('{')) && bare.endsWith(QLatin1Char('}')))
            bare = bare.mid(1, bare.size() - 2);
        if (bare != zero)
            return std::nullopt;
    }
    return FHUUID(parsed);
}

std::optional<FHUUID> FHUUID::withData(const QByteArray &data)
{
    // fromRfc4122() would turn data that is too short into the null identifier, so the length is
    // checked first.
    if (data.size() != 16)
        return std::nullopt;
    return FHUUID(QUuid::fromRfc4122(data));
}

const FHUUID &FHUUID::nullUUID()
{
    static const FHUUID null{QUuid()};
    return null;
}

// QUuid writes lower-case digits; withString() reads either case, so this text parses back to an
// equal identifier.
QString FHUUID::UUIDString() const { return m_uuid.toString(QUuid::WithoutBraces).toUpper(); }

QByteArray FHUUID::UUIDData() const { return m_uuid.toRfc4122(); }

size_t FHUUID::hash() const { return qHash(m_uuid); }

QString UUIDString() { return FHUUID::uuid().UUIDString(); }
