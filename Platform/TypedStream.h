#pragma once
// Reading the platform's old unkeyed archives ("typedstream"); nothing writes them.
//
// A typedstream starts with the streamer version (4), the signature as a counted
// string ("typedstream": numbers big-endian, "streamtyped": little-endian) and the
// system version. Then come groups of typed values: a type encoding ("@", "i",
// "{_NSRange=II}", ...) as a shared string, followed by one value per type. Numbers
// take one byte, or a tag (0x81: two bytes, 0x82: four bytes, 0x83: a float or
// double) and the bytes. 0x84 starts something new (an object, a class, a string
// kept for later reference), 0x85 is nil and ends a class chain, 0x86 ends an
// object's contents; numbers from 0x92 on (as signed values, counted from -110)
// refer to earlier strings or objects. An object is its class chain (name and
// version of each class, the class first) and the typed values its classes wrote.
//
// The archive is read into a plain graph first, then translated into the keyed
// archive of the same objects: the platform's value classes (strings, numbers,
// data, arrays, sets, dictionaries, dates, URLs, attributed strings with their
// colours and fonts) take their keyed shapes, and the objects of other classes
// keep their typed values as sequential values ("$0", "$1", ...) with their class
// versions. KeyedUnarchiver then decodes it, so the same decoders, allow-lists and
// budgets apply to both formats. Attribute values of other classes inside an
// attributed string (text attachments, say) are dropped with a warning; the text
// stays, and the caller is told what was dropped.
//
// Bounded: input size, nesting depth, objects and values, type encodings, and
// time. Every failure throws platform::Exception named "UnarchiveError" whose
// reason names the offset and what failed; reference cycles are refused.

#include "Platform/Export.h"
#include "Platform/KeyedArchive.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>

#include <chrono>

namespace platform {

struct TESSARINE_EXPORT TypedStreamLimits {
    ArchiveLimits archive;                             // depth, objects, values and bytes, as for keyed archives
    int maxTypeEncodingDepth = 32;                     // nested structs, arrays and pointers in one type
    std::chrono::milliseconds maxTime{60'000};         // reading and translating
};

namespace TypedStream {

// An attribute value left out of an attributed string: where it starts and its class.
struct DroppedValue {
    qint64 offset = 0;
    QString className;
    bool operator==(const DroppedValue &) const = default;
};

// Whether `data` begins with a typedstream header of either byte order (more than
// 12 bytes: 0x04, 0x0B, "typedstream" or "streamtyped").
TESSARINE_EXPORT bool hasTypedStreamHeader(const QByteArray &data);

// The keyed archive (binary property list, root under "root") holding the objects
// of the typedstream. Classes outside `allowedClasses` (and the property-list
// classes) are refused here already, naming the offset of the object.
TESSARINE_EXPORT QByteArray keyedArchiveWithData(const QByteArray &data, const QStringList &allowedClasses,
                                                 const TypedStreamLimits &limits = {},
                                                 QList<DroppedValue> *dropped = nullptr);

// The root object, decoded as KeyedUnarchiver decodes the same objects.
TESSARINE_EXPORT QVariant unarchiveObjectWithData(const QByteArray &data, const QStringList &allowedClasses,
                                                  const ClassRegistry &registry = ClassRegistry::shared(),
                                                  const TypedStreamLimits &limits = {},
                                                  QList<DroppedValue> *dropped = nullptr);

}  // namespace TypedStream

}  // namespace platform
