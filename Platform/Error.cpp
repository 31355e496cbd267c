/*
 * Fills in error values from errno or from given parts, turns them into text, and builds and
 * throws the kit's exception.
 */
#include "Platform/Error.h"

#include <cstring>

namespace platform {

Error Error::fromErrno(int err)
{
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char *text = strerror_r(err, buffer, sizeof buffer);
    return Error{QString::fromLatin1(kPOSIXDomain), err, QString::fromUtf8(text)};
}

Error Error::fromErrno(int err, const QString &context)
{
    Error e = fromErrno(err);
    e.description = context + QStringLiteral(": ") + e.description;
    return e;
}

Error Error::make(const QString &domain, int code, const QString &description)
{
    return Error{domain, code, description};
}

QString Error::toString() const
{
    // Without a description the domain and code stand in, as in "POSIX error 2".
    return description.isEmpty() ? QStringLiteral("%1 error %2").arg(domain).arg(code) : description;
}

// The parameters are already moved from when m_what is built, so it reads the members, which are
// declared before it.
Exception::Exception(QString name, QString reason)
    : m_name(std::move(name)), m_reason(std::move(reason)),
      m_what((m_name + QStringLiteral(": ") + m_reason).toStdString())
{
}

void raiseGeneric(const QString &reason)
{
    throw Exception(QStringLiteral("GenericException"), reason);
}

}  // namespace platform
