/*
 * Converts plain Qt values to files and back. freezeToPath() chooses the file form from the
 * value's type, frozenPathExtension() names the matching extension, and thawClasses() couples
 * readers with those extensions, so a new type has to be added to all three. Kit objects held as
 * FHFreezingPtr are passed to their own methods instead. Images and attributed strings go through
 * keyed archives, whose classes are registered once, at load or on first need. A reader that
 * cannot read its file answers an invalid QVariant.
 */
#include "FHFrozenValues.h"
#include "Platform/Variant.h"

#include "Platform/AttributedString.h"
#include "Platform/Files.h"
#include "Platform/KeyedArchive.h"
#include "Platform/PropertyList.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <unistd.h>

namespace FHFreezingValues {

namespace {

platform::Error kitError(const QString &description)
{
    return platform::Error::make(QString::fromLatin1(kErrorDomain), 1, description);
}

// The write helper for everything here except property lists and kit objects. It replaces the file
// atomically whatever the caller of freezeToPath() asked for.
bool writeReplacing(const QString &path, const QByteArray &bytes, platform::Error *error)
{
    if (const platform::MaybeError failed = platform::writeFileAtomically(path, bytes)) {
        platform::setError(error, *failed);
        return false;
    }
    return true;
}

// The whole file, or no value with the system's error (a directory fails with EISDIR;
// anything that is not a regular file is refused, so a FIFO cannot hang the reader).
// A file too large for memory (a sparse one costs nothing on disk) fails with
// ENOMEM instead of ending the program.
std::optional<QByteArray> readWholeFile(const QString &path, platform::Error *error)
{
    platform::MaybeError failure;
    std::optional<QByteArray> bytes;
    try {
        bytes = platform::readFile(path, &failure);
    } catch (const std::bad_alloc &) {
        // Clears any partial result, so that a failure is not returned together with bytes.
        bytes.reset();
        failure = platform::Error::fromErrno(ENOMEM, path);
    }
    if (failure)
        platform::setError(error, *failure);
    return bytes;
}

// An image in keyed archives: "NSReps" lists representations as [kind, bytes]
// (kind 0: encoded image data, here PNG), "NSSize" is "{width, height}".
void encodeImage(const QVariant &value, platform::KeyedArchiver &coder)
{
    // Called by the archiver through the registry. A null image is turned down before saving, and
    // the exception ends the whole archive; archiveImage() catches it. The size is in pixels, so a
    // 640 by 480 image writes "{640, 480}", which decodeImage() does not read back.
    const QImage image = value.value<QImage>();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG"))
        throw platform::Exception(platform::kArchiveErrorName, QStringLiteral("the image cannot be encoded as PNG"));
    coder.encodeObject(QVariant(QVariantList{QVariant(QVariantList{qint64(0), png})}), QStringLiteral("NSReps"));
    coder.encodeString(QStringLiteral("{%1, %2}").arg(image.width()).arg(image.height()), QStringLiteral("NSSize"));
}

// The image of encoded bytes, decoded once however many images of the archive
// share them; its pixels count against the archive's budget before they are made.
QImage decodedImage(platform::KeyedUnarchiver &coder, const QByteArray &bytes)
{
    return coder
        .derivedFromData(bytes, QStringLiteral("NSImage"),
                         [&] {
                             QBuffer buffer;
                             buffer.setData(bytes);
                             buffer.open(QIODevice::ReadOnly);
                             QImageReader reader(&buffer);
                             const QSize size = reader.size();
                             // Four bytes a pixel, from the size the reader reports before
                             // decoding. The cast comes first so the product is made in 64 bits:
                             // 50000 by 50000 needs 10,000,000,000, far beyond an int. An unknown
                             // size counts as 0 for now.
                             const qint64 estimate = size.isValid() ? qint64(size.width()) * size.height() * 4 : 0;
                             coder.chargeBytes(estimate);
                             const QImage image = reader.read();
                             // Corrects the estimate to the real size, and may be negative: a 1000
                             // by 500 image is charged 2,000,000 first, and if it decodes to one
                             // byte a pixel the correction is -1,500,000. An unreadable image has
                             // size 0, so its whole estimate is given back.
                             coder.chargeBytes(image.sizeInBytes() - estimate);
                             return QVariant(image);
                         })
        .value<QImage>();
}

QVariant decodeImage(platform::KeyedUnarchiver &coder)
{
    const QVariant reps = coder.decodeObject(QStringLiteral("NSReps"));
    if (reps.metaType().id() != QMetaType::QVariantList)
        coder.failWithReason(QStringLiteral("\"NSReps\" is missing or not an array"));
    // The first representation that decodes wins. Malformed entries and unreadable images are
    // passed over rather than failing the archive, and the kind number at index 0 is not
    // consulted.
    for (const QVariant &rep : reps.toList()) {
        const QVariantList pair = rep.toList();
        if (rep.metaType().id() != QMetaType::QVariantList || pair.size() < 2 ||
            pair.at(1).metaType().id() != QMetaType::QByteArray)
            continue;
        const QImage image = decodedImage(coder, pair.at(1).toByteArray());
        if (!image.isNull())
            return image;
    }
    // failWithReason() does not return, which is why no value follows it.
    coder.failWithReason(QStringLiteral("no representation in \"NSReps\" is a readable image"));
}

// Turns an archiving exception into an empty array, which freezeToPath() takes as failure.
QByteArray archiveImage(const QImage &image)
{
    registerArchivingClasses();
    try {
        return platform::KeyedArchiver::archivedDataWithRootObject(image);
    } catch (const platform::Exception &) {
        return {};
    }
}

std::optional<QImage> unarchiveImage(const QByteArray &bytes)
{
    registerArchivingClasses();
    // "NSImage" is the one class named as acceptable for the archive, and the type of the root is
    // still checked before it is used as an image.
    const std::optional<QVariant> root =
        platform::KeyedUnarchiver::unarchiveObjectWithData(bytes, {QStringLiteral("NSImage")}, nullptr);
    if (!root || root->metaType().id() != QMetaType::QImage)
        return std::nullopt;
    return root->value<QImage>();
}

// The comma expression runs the registration during static initialisation, before main() when this
// code is linked into the program. The helpers above still call it themselves, as other static
// initialisers may run earlier.
const bool kRegisteredAtLoad = (registerArchivingClasses(), true);

// Types declared outside Qt get their id at run time, so they cannot be case labels and are
// compared by QMetaType.
bool isArchivedType(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<platform::AttributedString>();
}

bool isFreezingObject(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<FHFreezingPtr>();
}

// Decides between the extensions "bool" and "number". True, 1 and 1.0 all count as true, while
// false, 0 and 2 do not. The choice does not affect reading, as one reader serves both extensions.
bool equalsTrue(const QVariant &number)
{
    switch (number.metaType().id()) {
    case QMetaType::Bool:
        return number.toBool();
    case QMetaType::Double:
    case QMetaType::Float:
        return number.toDouble() == 1.0;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return number.toULongLong() == 1;
    default:
        return number.toLongLong() == 1;
    }
}

QString doubleText(double value)
{
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // regardless of locale: 0.1 gives "0.1". 1.0 gives "1", which numberFromText() returns as an
    // integer. That text is at most 24 characters, so the buffer cannot run out.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QVariant thawNumber(const QString &path, platform::Error *error)
{
    const std::optional<QByteArray> bytes = readWholeFile(path, error);
    if (!bytes)
        return {};
    // Text that is no number thaws as 0, not as a failure; an error is reported just for a file
    // that cannot be read.
    return numberFromText(QString::fromUtf8(*bytes));
}

QVariant thawString(const QString &path, platform::Error *error)
{
    const std::optional<QByteArray> bytes = readWholeFile(path, error);
    if (!bytes)
        return {};
    // Bytes that are not valid UTF-8 become replacement characters, so such a file does not
    // survive a thaw and freeze unchanged.
    return QString::fromUtf8(*bytes);
}

QVariant thawData(const QString &path, platform::Error *error)
{
    const std::optional<QByteArray> bytes = readWholeFile(path, error);
    if (!bytes)
        return {};
    return *bytes;
}

QVariant thawDate(const QString &path, platform::Error *error)
{
    const std::optional<QByteArray> bytes = readWholeFile(path, error);
    if (!bytes)
        return {};
    const QDateTime date = dateFromText(QString::fromUtf8(*bytes));
    // Unlike a number, unreadable date text is a failure, because there is no neutral date to fall
    // back on.
    if (!date.isValid()) {
        platform::setError(error, kitError(QStringLiteral("Not a date: %1").arg(path)));
        return {};
    }
    return date;
}

// Leaves the caller's error untouched; failure shows solely as the invalid QVariant.
// thawAttributedString() does the same.
QVariant thawImage(const QString &path, platform::Error *)
{
    const std::optional<QByteArray> bytes = readWholeFile(path, nullptr);
    if (!bytes)
        return {};
    const std::optional<QImage> image = unarchiveImage(*bytes);
    if (!image)
        return {};
    return *image;
}

QVariant thawAttributedString(const QString &path, platform::Error *)
{
    const std::optional<QByteArray> bytes = readWholeFile(path, nullptr);
    if (!bytes)
        return {};
    const std::optional<platform::AttributedString> string = platform::AttributedString::unarchive(*bytes);
    if (!string)
        return {};
    return QVariant::fromValue(*string);
}

QVariant thawPropertyList(const QString &path, platform::Error *error)
{
    const std::optional<QByteArray> bytes = readWholeFile(path, error);
    if (!bytes)
        return {};
    QString why;
    // The parser's own reason is kept and prefixed with the path, so the message tells which file
    // is malformed. The root may be of whatever type the list holds.
    const std::optional<QVariant> value = platform::plist::read(*bytes, nullptr, &why);
    if (!value) {
        platform::setError(error, platform::Error::make(QStringLiteral("PropertyList"), 1, path + QStringLiteral(": ") + why));
        return {};
    }
    return *value;
}

}  // namespace

void registerArchivingClasses()
{
    // Being local to the function, the flag is ready even when another static initialiser calls in
    // first. Threads that arrive during the registration wait for it to finish.
    static std::once_flag once;
    std::call_once(once, [] {
        platform::AttributedString::registerArchiving();
        platform::ClassRegistry &registry = platform::ClassRegistry::shared();
        // Reading looks the class up by its archived name and writing by the value's meta type, so
        // both entries are needed for an image to make the round trip.
        registry.registerValueClass(QStringLiteral("NSImage"), {}, decodeImage);
        registry.registerValueEncoder(QMetaType::fromType<QImage>(), QStringLiteral("NSImage"), encodeImage);
    });
}

// Text that numberFromText() reads back. The kind of number is not recorded: true is written as
// "1" and comes back as the integer 1.
QString numberText(const QVariant &number)
{
    switch (number.metaType().id()) {
    case QMetaType::Bool:
        return number.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
        return doubleText(number.toDouble());
    case QMetaType::Float:
        // The float's own shortest text, not that of its widened double.
        {
            // For 0.1f this gives "0.1", where the widened double would give
            // "0.10000000149011612".
            char buffer[64];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, number.value<float>());
            return QString::fromLatin1(buffer, result.ptr - buffer);
        }
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // Kept apart from the signed types: through toLongLong() the largest 64-bit value,
        // 18446744073709551615, would be written as "-1".
        return QString::number(number.toULongLong());
    default:
        return QString::number(number.toLongLong());
    }
}

// Tries a 64-bit integer first, then a double, and otherwise answers 0. Surrounding white space is
// ignored but the rest must be used up entirely: "42" gives the integer 42, "4.5" a double and
// "12abc" gives 0.
QVariant numberFromText(const QString &text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    const char *begin = latin.constData();
    const char *end = begin + latin.size();
    // from_chars accepts a minus but no plus, so one leading plus is stepped over by hand.
    const char *digits = (begin != end && *begin == '+') ? begin + 1 : begin;
    if (digits != begin && digits != end && (*digits == '-' || *digits == '+'))
        return qint64(0);  // "+-3" is no number

    qint64 integer = 0;
    const auto asInteger = std::from_chars(digits, end, integer);
    // The end test rejects partial matches: "1.5" parses as 1 and stops at the dot. An integer
    // above 9223372036854775807 is out of range here and goes on to become a double, with a
    // double's precision.
    if (asInteger.ec == std::errc() && asInteger.ptr == end && digits != end)
        return integer;

    double real = 0;
    // This also accepts "inf" and "nan", the texts to_chars writes for such doubles, so they come
    // back as well.
    const auto asReal = std::from_chars(digits, end, real);
    if (asReal.ec == std::errc() && asReal.ptr == end && digits != end)
        return real;
    if (asReal.ec == std::errc::result_out_of_range && asReal.ptr == end)
        return std::strtod(latin.constData(), nullptr);  // overflows to ±inf, underflows to 0
    return qint64(0);
}

// Expects a valid date; freezeToPath() turns others away first. The fraction is the milliseconds
// padded to the eight digits that the strict pattern in dateFromText() wants: 14:07:09.250 on 5
// March 2024 at one hour east of UTC gives "2024-03-05 14:07:09.25000000 +0100".
QString dateText(const QDateTime &date)
{
    QDateTime local = date.toLocalTime();
    // Before standard time, zones used local mean time, whose offsets have seconds
    // (+00:19:32) that "+hhmm" cannot carry: such a date is written at its offset
    // cut to whole minutes, so that the text still names the same instant.
    int offset = local.offsetFromUtc();
    if (offset % 60 != 0) {
        // The remainder has the sign of the offset, so the cut goes towards zero: 1172 seconds
        // becomes 1140, and -1172 becomes -1140. Converting again moves the clock reading by the
        // same 32 seconds.
        offset -= offset % 60;
        local = date.toOffsetFromUtc(offset);
    }
    const QDate day = local.date();
    const QTime time = local.time();
    // Taken before abs(), since the hours alone can lose it: -1800 seconds has 0 whole hours but
    // must be written "-0030".
    const char sign = offset < 0 ? '-' : '+';
    offset = std::abs(offset);
    // Years before 1 are negative ("-0001"), four digits after the sign as the reader expects.
    return QString::asprintf("%s%04d-%02d-%02d %02d:%02d:%02d.%03d00000 %c%02d%02d", day.year() < 0 ? "-" : "",
                             std::abs(day.year()), day.month(), day.day(), time.hour(), time.minute(), time.second(),
                             time.msec(), sign, offset / 3600, (offset % 3600) / 60);
}

QDateTime dateFromText(const QString &text)
{
    // One pattern object per thread: any thread may thaw dates.
    thread_local const QRegularExpression exact(QStringLiteral(
        R"(^(-?\d{4,})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{8}) ([+-])(\d{2})(\d{2})$)"));
    // Free-form: date, 24-hour time with optional seconds and fraction, numeric offset.
    thread_local const QRegularExpression freeForm(QStringLiteral(
        R"(^\s*(-?\d{4,})-(\d{1,2})-(\d{1,2})\s+(\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s+([+-])(\d{2}):?(\d{2})\s*$)"));

    // Both patterns number their groups alike, so the code below serves either. A group missing
    // from the free form is captured as an empty string and converts to 0, which makes absent
    // seconds 0.
    QRegularExpressionMatch match = exact.match(text);
    if (!match.hasMatch())
        match = freeForm.match(text);
    if (!match.hasMatch())
        return {};

    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // Pads and then cuts to milliseconds: "5" becomes 500, "25000000" becomes 250 and a missing
    // fraction 0. Further digits are dropped, not rounded, so "9999" gives 999.
    const QString fraction = (match.captured(7) + QStringLiteral("000")).left(3);
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                     fraction.toInt());
    const int hours = match.captured(9).toInt();
    const int minutes = match.captured(10).toInt();
    // The patterns check digits, not ranges, so a date such as 30 February is caught here. An
    // offset of "+1430" passes; "+1500" and "+0260" do not.
    if (!day.isValid() || !time.isValid() || minutes >= 60 || hours > 14)
        return {};
    // The sign applies to hours and minutes together: "-0130" is -5400 seconds. The result keeps
    // the written offset instead of moving to local time.
    const int offset = (match.captured(8) == QLatin1String("-") ? -1 : 1) * (hours * 3600 + minutes * 60);
    return QDateTime(day, time, Qt::OffsetFromUTC, offset);
}

// Must name an extension listed in thawClasses(), or the file will find no reader there. An
// unsupported type and a null kit object both answer an empty string.
QString frozenPathExtension(const QVariant &value)
{
    if (isFreezingObject(value)) {
        const FHFreezingPtr object = value.value<FHFreezingPtr>();
        return object ? object->frozenPathExtension() : QString();
    }
    // Tested ahead of the switch because numbers span many meta types.
    if (platform::variant::isNumber(value))
        return equalsTrue(value) ? QStringLiteral("bool") : QStringLiteral("number");
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return QStringLiteral("txt");
    case QMetaType::QByteArray:
        return QStringLiteral("data");
    case QMetaType::QDateTime:
        return QStringLiteral("date");
    case QMetaType::QImage:
        return QStringLiteral("nsimage");
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return QStringLiteral("plist");
    default:
        break;
    }
    if (isArchivedType(value))
        return QStringLiteral("as");
    return {};
}

// Kit objects alone receive the `atomically` flag. The return value decides success; how far
// `error` is filled depends on the type.
bool freezeToPath(const QVariant &value, const QString &path, bool atomically, platform::Error *error)
{
    if (isFreezingObject(value)) {
        const FHFreezingPtr object = value.value<FHFreezingPtr>();
        if (!object) {
            platform::setError(error, kitError(QStringLiteral("No object to freeze to %1").arg(path)));
            return false;
        }
        return object->freezeToPath(path, atomically, error);
    }
    if (platform::variant::isNumber(value))
        return writeReplacing(path, numberText(value).toUtf8(), error);

    switch (value.metaType().id()) {
    case QMetaType::QString:
        return writeReplacing(path, value.toString().toUtf8(), error);
    case QMetaType::QByteArray:
        return writeReplacing(path, value.toByteArray(), error);
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        // Stops an invalid date before dateText() formats fields that have no meaning.
        if (!date.isValid()) {
            platform::setError(error, kitError(QStringLiteral("Cannot freeze an invalid date to %1").arg(path)));
            return false;
        }
        return writeReplacing(path, dateText(date).toUtf8(), error);
    }
    case QMetaType::QImage: {
        const QByteArray archive = archiveImage(value.value<QImage>());
        // An empty archive means the image could not be encoded. Image failures are told by the
        // return value alone.
        return !archive.isEmpty() && writeReplacing(path, archive, nullptr);
    }
    case QMetaType::QVariantList:
        // writeFile() answers an error, hence the negation. The format is picked for the value at
        // hand.
        return !platform::plist::writeFile(path, value, platform::plist::writableFormat(value));
    case QMetaType::QVariantMap:
        // Resets the caller's error before the write, so after a map its content says nothing
        // about the outcome; the return value does.
        if (error)
            *error = platform::Error{};
        return !platform::plist::writeFile(path, value, platform::plist::writableFormat(value));
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<platform::AttributedString>()) {
        const QByteArray archive = value.value<platform::AttributedString>().archive();
        if (archive.isEmpty()) {
            platform::setError(error, kitError(QStringLiteral("Couldn't archive the attributed string for %1").arg(path)));
            return false;
        }
        return writeReplacing(path, archive, error);
    }
    // An invalid QVariant has no type name, so the null pointer is replaced by "none".
    platform::setError(error, kitError(QStringLiteral("Cannot freeze a value of type %1 to %2")
                             .arg(QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "none"),
                                  path)));
    return false;
}

FHThawClass numberThawClass()
{
    // Two extensions share this reader because equalsTrue() splits numbers between them when they
    // are written.
    return {QStringLiteral("NSNumber"), thawNumber, {QStringLiteral("number"), QStringLiteral("bool")}};
}

FHThawClass stringThawClass()
{
    return {QStringLiteral("NSString"), thawString, {QStringLiteral("txt")}};
}

FHThawClass dataThawClass()
{
    return {QStringLiteral("NSData"), thawData, {QStringLiteral("data")}};
}

FHThawClass dateThawClass()
{
    return {QStringLiteral("NSDate"), thawDate, {QStringLiteral("date")}};
}

FHThawClass imageThawClass()
{
    return {QStringLiteral("NSImage"), thawImage, {QStringLiteral("nsimage")}};
}

FHThawClass attributedStringThawClass()
{
    return {QStringLiteral("NSAttributedString"), thawAttributedString, {QStringLiteral("as")}};
}

FHThawClass propertyListThawClass()
{
    // One reader serves lists and maps; the root found in the file decides which comes back.
    return {QStringLiteral("NSPropertyListSerialization"), thawPropertyList, {QStringLiteral("plist")}};
}

QList<FHThawClass> thawClasses()
{
    // No extension occurs twice in these entries, so their order does not affect which reader is
    // found.
    return {numberThawClass(), stringThawClass(),           dataThawClass(),         dateThawClass(),
            attributedStringThawClass(), imageThawClass(), propertyListThawClass()};
}

}  // namespace FHFreezingValues
