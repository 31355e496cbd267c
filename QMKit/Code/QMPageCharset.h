#pragma once
// The one conversion of a page's text into its charset: which charset a page is
// written in, and its bytes there with a numeric reference for each character the
// charset lacks. UTF-8, ISO Latin 1 and US-ASCII are converted here, byte for
// byte as iconv does it; every other charset goes through glibc's iconv. Any
// thread.

#include "Platform/Export.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace QMPageCharset {

// The page attributes' "charset" (parameter "attributes", a dictionary or an
// object with that property), else the parameter "pagecharset", else
// "iso-8859-1".
TESSARINE_EXPORT QString pageCharset(const QVariantMap &params);

// The text in `charset`, each character it lacks as "&#<code point>;"; none when
// the charset has no converter.
TESSARINE_EXPORT std::optional<QByteArray> encodeWithReferences(const QString &text, const QString &charset);

// Whether `charset` names UTF-8 (any letter case).
TESSARINE_EXPORT bool isUTF8(const QString &charset);
// Whether the text holds a surrogate without its pair.
TESSARINE_EXPORT bool hasLoneSurrogate(QStringView text);

}  // namespace QMPageCharset
