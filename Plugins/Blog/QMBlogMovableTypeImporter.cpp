/*
 * Turns exported text into posts and later adds them to the blog. A file is checked for size,
 * decoded to text with plain newlines and cut at the entry separators; a scanner then moves
 * through each piece and throws when a required part is absent. Such a failure is logged and costs
 * just that piece. The posts first carry category names from the file; applyCategoryMapping adds
 * the matching blog IDs, and importToBlog hands the finished list to the plugin. The factory
 * functions return null when no post came out.
 */
#include "QMBlogMovableTypeImporter.h"

#include "QMBlogPlugin.h"

#include "FHExtensions.h"
#include "QMAlert.h"
#include "QMStyledText.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/TextAttributes.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QSet>
#include <QStringDecoder>
#include <QTimeZone>

namespace {

QString str(const char *text) { return QString::fromLatin1(text); }

// The space belongs to the set because keys such as "CONVERT BREAKS" contain one. Hyphens do not,
// so a separator line ends the run of fields.
bool isKeyCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || u == u'_' || u == u' ';
}

// ---- dates

// Reads an unsigned number of `minDigits` to `maxDigits` digits at `at`.
std::optional<int> number(QStringView text, qsizetype &at, int minDigits, int maxDigits)
{
    int value = 0;
    int digits = 0;
    // Digits of other scripts also pass isDigit, but subtracting '0' would give wrong values for
    // them, hence the limit to ASCII. Reading stops at maxDigits, so with the four digits asked
    // for at most, the value cannot overflow.
    while (at < text.size() && digits < maxDigits && text[at].isDigit() && text[at].unicode() < 128) {
        value = value * 10 + (text[at].unicode() - u'0');
        ++at;
        ++digits;
    }
    if (digits < minDigits)
        return std::nullopt;
    return value;
}

// Moves past the character only on a match; otherwise the position stays as it was.
bool literal(QStringView text, qsizetype &at, QChar c)
{
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

// Month/day/four-digit year and time; with `twelveHour` an hour 1-12 and AM or PM.
std::optional<QDateTime> dateWithFormat(QStringView text, bool twelveHour)
{
    qsizetype at = 0;
    const auto month = number(text, at, 1, 2);
    if (!month || !literal(text, at, u'/'))
        return std::nullopt;
    const auto day = number(text, at, 1, 2);
    if (!day || !literal(text, at, u'/'))
        return std::nullopt;
    const auto year = number(text, at, 4, 4);
    if (!year || !literal(text, at, u' '))
        return std::nullopt;
    auto hour = number(text, at, 1, 2);
    if (!hour || !literal(text, at, u':'))
        return std::nullopt;
    const auto minute = number(text, at, 1, 2);
    if (!minute || !literal(text, at, u':'))
        return std::nullopt;
    const auto second = number(text, at, 1, 2);
    if (!second)
        return std::nullopt;
    if (twelveHour) {
        if (!literal(text, at, u' ') || *hour < 1 || *hour > 12)
            return std::nullopt;
        const QStringView marker = text.mid(at, 2);
        // The remainder makes 12 count as zero: 12 AM becomes 0, 12 PM becomes 0 + 12 = 12, and 3
        // PM becomes 15.
        if (marker.compare(u"PM", Qt::CaseInsensitive) == 0)
            hour = *hour % 12 + 12;
        else if (marker.compare(u"AM", Qt::CaseInsensitive) == 0)
            hour = *hour % 12;
        else
            return std::nullopt;
        at += 2;
    }
    // Nothing may be left over. Without this, "01/31/2005 13:05:00 PM" would fail as a twelve-hour
    // time and then pass as a 24-hour one with the marker ignored.
    if (at != text.size())
        return std::nullopt;
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second);
    // The digits alone allow values such as month 13 or minute 75, which are turned away here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime result(date, time, QTimeZone::systemTimeZone());
    if (!result.isValid())
        return std::nullopt;
    return result;
}

// ---- text attributes

// The system fixed font at 10 points, asked for once.
platform::Font fixedFont()
{
    // The first call decides for the life of the process: a font made before a GUI application
    // exists stays "monospace".
    static const platform::Font font = [] {
        platform::Font made;
        // Without a GUI there is no font database to ask.
        made.familyName = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                              ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family()
                              : str("monospace");
        made.postScriptName = QString(made.familyName).remove(QLatin1Char(' '));
        made.pointSize = 10;
        return made;
    }();
    return font;
}

QVariantMap markupAttributes(const QString &style)
{
    return {{kQMTextViewMarkupDirectivesAttributeName, QVariantMap{{str("name"), str("filter")}, {str("style"), style}}},
            {platform::kFontAttributeName, QVariant::fromValue(fixedFont())}};
}

// Three outcomes: no CONVERT BREAKS field at all marks the text to ignore formatting, the two
// known filter names attach a markup style and the fixed font, and other values leave the text
// without attributes.
QVariantMap attributesForConvertBreaks(const std::optional<QString> &convertBreaks)
{
    if (!convertBreaks)
        return {{kQMTextViewIgnoreFormattingAttributeName, true}};
    if (*convertBreaks == str("markdown_with_smartypants"))
        return markupAttributes(str("Markdown"));
    if (*convertBreaks == str("textile_1"))
        return markupAttributes(str("Textile"));
    return {};
}

const QString kEntrySeparator = QStringLiteral("\n--------\n");

}  // namespace

// ---- scanner -----------------------------------------------------------------------------

bool QMBlogMovableTypeScanner::skip(QStringView text)
{
    // The location moves only on a full match, so callers can try one text after another from the
    // same place.
    if (!rest().startsWith(text))
        return false;
    m_location += text.size();
    return true;
}

// Ends the scan of the whole piece: the exception passes through the scanner's callers up to
// parseEntry, which logs it and gives up the post.
void QMBlogMovableTypeScanner::fail(const char *operation) const
{
    throw platform::Exception(kFailureName, QStringLiteral("%1 failed").arg(QLatin1String(operation)));
}

bool QMBlogMovableTypeScanner::scanMaybeNewLine() { return skip(u"\n"); }

bool QMBlogMovableTypeScanner::scanNewLine()
{
    if (!scanMaybeNewLine())
        fail("scanNewLine");
    return true;
}

bool QMBlogMovableTypeScanner::scanShortMovableTypeSeparator()
{
    if (!skip(u"-----"))
        fail("scanShortMovableTypeSeparator");
    return scanNewLine();
}

// Takes the longest run of key characters: "TITLE: Hello" gives "TITLE" and leaves the location at
// "Hello". At a line of hyphens it returns nothing and consumes nothing, which is how the field
// loop in parseEntry stops in front of the separator.
std::optional<QString> QMBlogMovableTypeScanner::scanShortMovableTypeFieldHeader()
{
    const qsizetype start = m_location;
    while (m_location < m_text.size() && isKeyCharacter(m_text[m_location]))
        ++m_location;
    if (m_location == start)
        return std::nullopt;
    const QString key = m_text.mid(start, m_location - start).toString();
    skip(u": ");
    return key;
}

QString QMBlogMovableTypeScanner::scanShortMovableTypeFieldData()
{
    qsizetype end = m_text.indexOf(u'\n', m_location);
    if (end < 0)
        end = m_text.size();
    const QString data = m_text.mid(m_location, end - m_location).toString();
    // The newline is needed, not optional: a value that runs to the end of the text without one
    // throws.
    m_location = end;
    scanNewLine();
    return data;
}

std::optional<QMTuple> QMBlogMovableTypeScanner::scanShortMovableTypeField()
{
    const std::optional<QString> key = scanShortMovableTypeFieldHeader();
    if (!key)
        return std::nullopt;
    return QMTuple(*key, scanShortMovableTypeFieldData());
}

// The expected text includes the colon and space, as in "TITLE: ". The header is already consumed
// when the comparison fails, so the location does not return to its start.
std::optional<QString> QMBlogMovableTypeScanner::scanShortMovableTypeField(const QString &expected)
{
    const std::optional<QString> key = scanShortMovableTypeFieldHeader();
    if (!key || *key + str(": ") != expected)
        return std::nullopt;
    return scanShortMovableTypeFieldData();
}

// An absent header returns nothing and leaves the location alone, so optional fields can be tried
// in turn. A present one must be followed by a newline. The text then runs to a line of hyphens or
// the end of the piece, and each further round starts behind the hyphens just skipped, so the loop
// comes to an end.
std::optional<QString> QMBlogMovableTypeScanner::scanLongMovableTypeField(const QString &header)
{
    if (!skip(header))
        return std::nullopt;
    scanNewLine();
    QString result;
    for (;;) {
        qsizetype end = m_text.indexOf(u"\n-----", m_location);
        if (end < 0)
            end = m_text.size();
        const QStringView taken = m_text.mid(m_location, end - m_location);
        m_location = end;
        skip(u"\n-----\n");
        skip(kEntrySeparator);
        // Nine or more hyphens do not end the field: the text goes on after them.
        const bool goesOn = skip(u"\n---------");
        result.append(taken);
        if (!goesOn)
            break;
    }
    // A blank field counts as absent. For parseEntry this means that an empty extended body does
    // not turn the main body into a summary.
    if (isTotallyWhitespace(result))
        return std::nullopt;
    return result;
}

// Also true for an empty text, as no character speaks against it.
bool isTotallyWhitespace(QStringView text)
{
    for (QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

// ---- importer ----------------------------------------------------------------------------

QMBlogMovableTypeImporter::QMBlogMovableTypeImporter(QMBlogPlugin *plugin) : m_plugin(plugin) {}

// Tries the encodings from strict to lenient: a byte order mark settles on UTF-16, otherwise the
// bytes are read as UTF-8, and only if that fails as Windows-1252. Byte 0x93, for example, cannot
// start a UTF-8 character but is a curly quote in Windows-1252.
QString QMBlogMovableTypeImporter::decodeExportedText(const QByteArray &bytes)
{
    QString text;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // The BOM gives the byte order and is not part of the text.
        QStringDecoder utf16(QStringDecoder::Utf16);
        text = utf16(bytes);
    } else {
        QStringDecoder utf8(QStringDecoder::Utf8);
        text = utf8(bytes);
        // The error state is known only once the bytes have been decoded, so this check has to
        // follow the assignment.
        if (utf8.hasError()) {
            QStringDecoder windows("windows-1252");
            text = windows.isValid() ? windows(bytes) : QString::fromLatin1(bytes);
        }
    }
    // Pairs go first. If single carriage returns were replaced before them, each "\r\n" would
    // become two newlines and break the separators, which the scanner matches exactly.
    text.replace(str("\r\n"), str("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

std::optional<QDateTime> QMBlogMovableTypeImporter::dateFromExportedText(QStringView text)
{
    // The twelve-hour form goes first; a time without AM or PM fails there and is read again as
    // 24-hour. As each try must use up the whole text, no date fits both.
    if (auto date = dateWithFormat(text, true))
        return date;
    return dateWithFormat(text, false);
}

std::unique_ptr<QMBlogMovableTypeImporter> QMBlogMovableTypeImporter::withExportedTextPath(const QString &path,
                                                                                          QMBlogPlugin *plugin)
{
    QFile file(path);
    const qint64 size = QFileInfo(path).size();
    // Checked before the file is opened, so an oversized file is never loaded; one of exactly the
    // maximum is still read. A missing file has size 0, passes here and fails at open, which is
    // logged without an alert.
    if (size > kMaximumFileBytes) {
        platform::log(QStringLiteral("Movable Type import: \"%1\" holds %2 bytes, more than %3; not read")
                          .arg(path, QString::number(size), QString::number(kMaximumFileBytes)));
        QMAlert::runInfoAlert(QMBlogPlugin::localized(str("ImportFileTooLargeTitle")),
                              QMBlogPlugin::localized(str("ImportFileTooLargeFormatString"))
                                  .arg(QFileInfo(path).fileName(), QString::number(size),
                                       QString::number(kMaximumFileBytes)));
        return nullptr;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        platform::log(QStringLiteral("Movable Type import: \"%1\" cannot be read: %2").arg(path, file.errorString()));
        return nullptr;
    }
    return withExportedTextString(decodeExportedText(file.readAll()), plugin);
}

std::unique_ptr<QMBlogMovableTypeImporter> QMBlogMovableTypeImporter::withExportedTextString(const QString &text,
                                                                                            QMBlogPlugin *plugin)
{
    auto importer = std::make_unique<QMBlogMovableTypeImporter>(plugin);
    if (!importer->prepareImportWithExportedTextString(text))
        return nullptr;
    return importer;
}

bool QMBlogMovableTypeImporter::prepareImportWithExportedTextString(const QString &text)
{
    const QStringView all(text);
    qsizetype start = 0;
    // With "A", a separator of 10 characters and "B", the size is 12: the first piece ends at 1,
    // the next starts at 11, and the start then moves to 22, which ends the loop. A text that ends
    // in a separator gives a last, empty piece, which is ignored.
    while (start <= all.size()) {
        qsizetype end = all.indexOf(kEntrySeparator, start);
        if (end < 0)
            end = all.size();
        const QStringView piece = all.mid(start, end - start);
        if (!piece.isEmpty())
            if (QMBlogEntryPtr entry = parseEntry(piece))
                m_importedBlogEntries.append(entry);
        start = end + kEntrySeparator.size();
    }
    // Callers get false both for a text without posts and for one whose pieces all failed to
    // parse.
    if (m_importedBlogEntries.isEmpty())
        return false;
    m_movableTypeCategories = movableTypeCategoriesForBlogEntries(m_importedBlogEntries);
    // The posts' setters would each have marked the page changed; once is enough.
    if (m_plugin)
        m_plugin->broadcastPluginChanged();
    return true;
}

QMBlogEntryPtr QMBlogMovableTypeImporter::parseEntry(QStringView text)
{
    m_importing = true;
    // Declared outside the try, like the title, so that the handlers can log the unread rest of
    // the piece.
    QMBlogMovableTypeScanner scanner(text);
    std::optional<QString> title;
    std::optional<QString> status;
    std::optional<QString> convertBreaks;
    std::optional<QString> date;
    std::optional<QString> primaryCategory;
    QStringList categories;
    QMBlogEntryPtr entry;
    try {
        scanner.scanMaybeNewLine();
        // Fields may come in any order. A repeated single-valued field keeps its last value,
        // CATEGORY lines add up, and unknown keys are read past. Blank lines between fields are
        // skipped, since they would otherwise end the loop early.
        while (const std::optional<QMTuple> field = scanner.scanShortMovableTypeField()) {
            const QString key = field->first().toString();
            const QString value = field->second().toString();
            if (key == str("TITLE"))
                title = value;
            else if (key == str("STATUS"))
                status = value;
            else if (key == str("CONVERT BREAKS"))
                convertBreaks = value;
            else if (key == str("DATE"))
                date = value;
            else if (key == str("PRIMARY CATEGORY"))
                primaryCategory = value;
            else if (key == str("CATEGORY"))
                categories.append(value);
            while (scanner.scanMaybeNewLine()) {
            }
        }
        // From here the order is fixed: the separator must be present, then the long fields are
        // tried one after another. Excerpt and keywords are scanned but not kept, and what follows
        // them in the piece is not read.
        scanner.scanShortMovableTypeSeparator();
        const std::optional<QString> body = scanner.scanLongMovableTypeField(str("BODY:"));
        const std::optional<QString> extended = scanner.scanLongMovableTypeField(str("EXTENDED BODY:"));
        scanner.scanLongMovableTypeField(str("EXCERPT:"));
        scanner.scanLongMovableTypeField(str("KEYWORDS:"));

        entry = QMBlogEntry::blogEntryWithBlogPlugin(m_plugin);
        // The post is not in the blog yet: its state is set whole, and the page is
        // marked changed once for the file.
        auto state = std::make_shared<QMBlogEntryState>(*entry->state());
        state->title = title;
        // A missing status counts as published: both that and "Publish" in whatever case give 1,
        // while "Draft" gives 0.
        state->status = !status || status->compare(str("publish"), Qt::CaseInsensitive) == 0 ? 1 : 0;
        // A missing or unreadable date leaves the one that the new entry came with.
        if (const std::optional<QDateTime> when = date ? dateFromExportedText(*date) : std::nullopt)
            state->date = CalendarDateWithDate::calendarDateWithDate(*when);
        // The primary category is only a fallback: with PRIMARY CATEGORY "News" and CATEGORY
        // "Travel", the post gets "Travel" alone.
        if (!categories.isEmpty())
            state->movableTypeCategoryNames = categories;
        else if (primaryCategory)
            state->movableTypeCategoryNames = QStringList{*primaryCategory};
        const QVariantMap attributes = attributesForConvertBreaks(convertBreaks);
        const platform::AttributedString bodyText(body.value_or(QString()), attributes);
        // With an extended body the main body becomes the summary and the extended one the entry;
        // without it the main body is the entry itself.
        if (extended) {
            state->entrySummary = QMStyledText::styledTextWithAttributedString(bodyText);
            state->entry = QMStyledText::styledTextWithAttributedString(platform::AttributedString(*extended, attributes));
        } else {
            state->entry = QMStyledText::styledTextWithAttributedString(bodyText);
        }
        entry->setState(state);
    } catch (const platform::Exception &exception) {
        platform::log(QStringLiteral("Couldn't scan: %1 (%2)").arg(exception.name(), exception.reason()));
        platform::log(QStringLiteral("Rest of string (%1): %2").arg(title.value_or(QString()), scanner.rest().toString()));
        entry = nullptr;
    } catch (const std::exception &exception) {
        platform::log(QStringLiteral("Couldn't scan: %1 (%2)").arg(str("std::exception"), QString::fromLocal8Bit(exception.what())));
        platform::log(QStringLiteral("Rest of string (%1): %2").arg(title.value_or(QString()), scanner.rest().toString()));
        entry = nullptr;
    }
    m_importing = false;
    return entry;
}

// Names keep the order of their first appearance and are compared exactly: posts with "Travel",
// "News" and "News", "travel" give "Travel", "News", "travel". These become the rows of the
// mapping table, so each name is asked for once.
QStringList QMBlogMovableTypeImporter::movableTypeCategoriesForBlogEntries(const QList<QMBlogEntryPtr> &entries)
{
    QStringList names;
    QSet<QString> seen;
    for (const QMBlogEntryPtr &entry : entries)
        for (const QString &name : entry->movableTypeCategoryNames().value_or(QStringList()))
            if (!isTotallyWhitespace(name) && !seen.contains(name)) {
                seen.insert(name);
                names.append(name);
            }
    return names;
}

// The mapped numbers are positions in the plugin's category list as it is now, not IDs. Unknown
// names and positions out of range are passed over, so without a plugin or without categories the
// posts stay as they are.
void QMBlogMovableTypeImporter::applyCategoryMapping(const QHash<QString, qint64> &mapping)
{
    const QList<QMBlogCategoryPtr> categories = m_plugin ? m_plugin->categories() : QList<QMBlogCategoryPtr>();
    for (const QMBlogEntryPtr &entry : std::as_const(m_importedBlogEntries)) {
        const QMBlogEntryStatePtr current = entry->state();
        QList<qint32> IDs = current->categoryIDs.value_or(QList<qint32>());
        const qsizetype before = IDs.size();
        for (const QString &name : current->movableTypeCategoryNames.value_or(QStringList())) {
            const auto it = mapping.constFind(name);
            if (it == mapping.cend() || *it < 0 || *it >= categories.size())
                continue;
            const qint32 ID = categories.at(*it)->categoryID();
            // Two names may be mapped to one category: if both lead to ID 7, it is added once.
            if (!IDs.contains(ID))
                IDs.append(ID);
        }
        if (IDs.size() == before)
            continue;
        // The state is copied, changed and set as a whole, and only for posts that gained an ID.
        // IDs from before are kept, so a second call adds to the first and does not replace it.
        auto state = std::make_shared<QMBlogEntryState>(*current);
        state->categoryIDs = IDs;
        entry->setState(state);
    }
}

// Hands over the posts in file order, with the category IDs they have at this moment.
void QMBlogMovableTypeImporter::importToBlog()
{
    if (m_plugin)
        m_plugin->addBlogEntriesWithNextIDs(m_importedBlogEntries);
}
