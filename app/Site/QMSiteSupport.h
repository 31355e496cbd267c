#pragma once
// Small helpers the site model shares: identity of stored strings, joining path
// pieces, localised texts and the escape for values written into the page head.

#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QObject;

namespace platform {
class KeyedUnarchiver;
}  // namespace platform

namespace QMSiteSupport {

// Whether the two strings are one stored value (a copy of it), not merely equal
// text: setters that the original compared by object identity keep doing so.
inline bool sameInstance(const QString &a, const QString &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

// Stores `value` unless it is the stored value itself; answers whether it stored.
inline bool replaceUnlessSame(QString &field, const QString &value)
{
    if (sameInstance(value, field) && value.isNull() == field.isNull())
        return false;
    field = value;
    return true;
}

// A string value of an archive (keyed, or the next sequential one): null for
// nil; anything else than a string fails the decoding, naming `what`.
QString decodedString(platform::KeyedUnarchiver &coder, const QString &key, const QString &what);
QString decodedString(platform::KeyedUnarchiver &coder, const QString &what);

// A stored set of variation paths: a set, or the list a stored document gives.
QSet<QString> pathSet(const QVariant &value);

// The two pieces with exactly one "/" between them; an empty first piece gives
// the second unchanged. Never cleans "." or ".." components away.
QString joinPath(const QString &first, const QString &second);
// The path without its last "/"-separated component ("" when it has none).
QString deletingLastPathComponent(const QString &path);
// The part after the last "/".
QString lastPathComponent(const QString &path);

// A path written into a link: each component percent-encoded as UTF-8 (a "?", "#",
// "%" or space in a stored name stays part of the name), the "/" separators kept.
QString percentEncodedPath(const QString &path);

// The text under `key` in the application's strings; the key itself when none.
QString localised(const QString &key);

// For a value written into a double-quoted attribute: `"` `<` `>` become
// references, and an "&" that does not start an entity or character reference
// becomes "&amp;", so text already written with references stays as it is.
QString escapedForAttributeKeepingReferences(const QString &text);

// A QObject pointer as a notification or property value.
inline QVariant objectValue(QObject *object)
{
    return QVariant::fromValue(object);
}

}  // namespace QMSiteSupport

// Process-wide counters that say when cached views of sites (all pages, pages by
// ID, the layout table) must be built again. "structure" moves with every change
// of a page tree or of a page's identity; "layout" with those and with every
// change of what page paths are made from (file and folder names, index page,
// layout settings, plug-ins). Safe from any thread.
namespace QMSiteGeneration {

quint64 structure();
quint64 layout();
void structureChanged();
void layoutChanged();

}  // namespace QMSiteGeneration
