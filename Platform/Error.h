#pragma once
// Error values returned by file operations and the exception type raised by
// loading, export and publishing.

#include "Platform/Export.h"
#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace platform {

struct TESSARINE_EXPORT Error {
    QString domain;
    int code = 0;
    QString description;

    static constexpr const char *kPOSIXDomain = "POSIX";

    // domain "POSIX", code = errno, description = the system's error text.
    static Error fromErrno(int err);
    // A POSIX error whose description names what failed: "<context>: <strerror>".
    static Error fromErrno(int err, const QString &context);
    static Error make(const QString &domain, int code, const QString &description);

    QString toString() const;  // the description, for "%@" in log lines
    bool operator==(const Error &) const = default;
};

// What a file operation returns: no value means it succeeded.
using MaybeError = std::optional<Error>;

class TESSARINE_EXPORT Exception : public std::exception {
public:
    Exception(QString name, QString reason);
    const QString &name() const { return m_name; }
    const QString &reason() const { return m_reason; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_name;
    QString m_reason;
    std::string m_what;
};

// Stores `value` through an error out-parameter, which may be null.
inline void setError(Error *out, const Error &value)
{
    if (out)
        *out = value;
}
inline void setError(MaybeError *out, MaybeError value)
{
    if (out)
        *out = std::move(value);
}

// The generic exception of the kit.
[[noreturn]] TESSARINE_EXPORT void raiseGeneric(const QString &reason);

}  // namespace platform
