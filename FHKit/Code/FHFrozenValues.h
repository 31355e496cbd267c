#pragma once
// Freezing and thawing of plain values: numbers, strings, data, dates, images,
// attributed strings, arrays and dictionaries (and property lists read back).
//
// Each kind is told by the file's extension alone; FHThawFactory maps extensions
// to the thaw classes made here. Every write replaces its file (temporary file,
// flush, rename), whatever the atomically flag says: the file may be a hard link
// made elsewhere (a document read in place, another program), and changing it in
// place would change every other holder too.

#include "Platform/Export.h"
#include "FHFreezing.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace FHFreezingValues {

// Domain of the errors that are not system errors (a value that cannot be frozen,
// text that is not a date).
inline constexpr const char *kErrorDomain = "FHFreezing";

// The extension a value's file should bear: "bool" for numbers equal to true (so 1
// and 1.0 too), "number" for other numbers, "txt", "data", "date", "nsimage", "as",
// "plist" for arrays and dictionaries, and the object's own for kit objects
// (FHFreezingPtr). Empty for a value that cannot be frozen.
TESSARINE_EXPORT QString frozenPathExtension(const QVariant &value);

// Writes `value` to exactly `path`, replacing what is there. Kit objects write
// themselves. The error is filled on failure for numbers, strings, data, dates,
// attributed strings and values that cannot be frozen; images and arrays never set
// it; dictionaries reset it to an empty error before writing and leave it so.
TESSARINE_EXPORT bool freezeToPath(const QVariant &value, const QString &path, bool atomically, platform::Error *error);

// Number text: true and false are "1" and "0", integers decimal, reals the shortest
// text that reads back exactly.
TESSARINE_EXPORT QString numberText(const QVariant &number);
// Integer text gives a qint64, other numeric text a double, anything else 0.
TESSARINE_EXPORT QVariant numberFromText(const QString &text);

// "yyyy-MM-dd HH:mm:ss.SSSSSSSS Z" in the local zone: milliseconds padded to eight
// fraction digits, the offset as +hhmm or -hhmm. Thread-safe.
TESSARINE_EXPORT QString dateText(const QDateTime &date);
// Reads dateText()'s form, else a date, a 24-hour time (fraction optional) and a
// numeric offset separated by blanks. Invalid when neither fits.
TESSARINE_EXPORT QDateTime dateFromText(const QString &text);

// Registers the keyed-archive codecs of images ("NSImage": "NSReps" = [[0, PNG
// bytes]], "NSSize" = "{w, h}") and attributed strings with the shared class
// registry. Idempotent; also done when the library loads.
TESSARINE_EXPORT void registerArchivingClasses();

// The thaw classes of the value kinds, as registered with FHThawFactory.
TESSARINE_EXPORT FHThawClass numberThawClass();            // "NSNumber": "number", "bool"
TESSARINE_EXPORT FHThawClass stringThawClass();            // "NSString": "txt"
TESSARINE_EXPORT FHThawClass dataThawClass();              // "NSData": "data"
TESSARINE_EXPORT FHThawClass dateThawClass();              // "NSDate": "date"
TESSARINE_EXPORT FHThawClass imageThawClass();             // "NSImage": "nsimage"
TESSARINE_EXPORT FHThawClass attributedStringThawClass();  // "NSAttributedString": "as"
TESSARINE_EXPORT FHThawClass propertyListThawClass();      // "NSPropertyListSerialization": "plist"

TESSARINE_EXPORT QList<FHThawClass> thawClasses();

}  // namespace FHFreezingValues
