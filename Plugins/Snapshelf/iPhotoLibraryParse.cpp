/*
 * Reads a property list in one forward pass and keeps just the album and image data. One cursor is
 * shared by everything: a helper that consumes a value starts on its start tag and stops on its
 * end tag, or stays on the element when it is empty, so the container loops can take the next tag
 * as a sibling or as their own end. Consuming too little or too much would shift the keys that
 * follow. Read faults travel as ParseFailed to parseiPhotoLibrary(), which turns them into a null
 * result and a text.
 */
#include "iPhotoLibraryParse.h"

#include <QFile>
#include <libxml/xmlreader.h>

namespace {

// Carries no text; the parser's message, if there was one, waits in m_error.
struct ParseFailed {};

class LibraryReader {
public:
    explicit LibraryReader(xmlTextReaderPtr reader) : m_reader(reader)
    {
        // libxml2 keeps this pointer, so the object must stay at its address until the reader is
        // freed.
        xmlTextReaderSetErrorHandler(m_reader, &LibraryReader::onError, this);
    }

    QString error() const { return m_error; }

    iPhotoLibraryParsePtr read()
    {
        auto library = std::make_shared<iPhotoLibraryParse>();
        if (!advance())
            throw ParseFailed();
        // A plist with no element inside, like a root of another kind, gives a library with
        // nothing set rather than a failure. A bare dict without the plist around it is accepted.
        if (name() == "plist" && !isEmpty() && !advanceWithin())
            return library;
        if (name() == "dict")
            readTopLevel(*library);
        else
            skip();
        // Read to the end so that a fault anywhere in the file is reported.
        while (readNode()) {
        }
        return library;
    }

private:
    static void onError(void *self, const char *message, xmlParserSeverities severity, xmlTextReaderLocatorPtr locator)
    {
        auto *reader = static_cast<LibraryReader *>(self);
        if (severity != XML_PARSER_SEVERITY_ERROR && severity != XML_PARSER_SEVERITY_VALIDITY_ERROR)
            return;
        // The first error is kept, as later ones are often only its consequences.
        if (reader->m_error.isEmpty())
            reader->m_error = QStringLiteral("%1 (line %2)")
                                  .arg(QString::fromUtf8(message).trimmed(),
                                       QString::number(xmlTextReaderLocatorLineNumber(locator)));
    }

    bool readNode()
    {
        // 1 means a node, 0 the end of the document and a negative value a fault; the throw leaves
        // all nested dictionaries at once.
        const int rc = xmlTextReaderRead(m_reader);
        if (rc < 0)
            throw ParseFailed();
        return rc == 1;
    }

    int type() const { return xmlTextReaderNodeType(m_reader); }
    QByteArray name() const { return QByteArray(reinterpret_cast<const char *>(xmlTextReaderConstName(m_reader))); }
    bool isEmpty() const { return xmlTextReaderIsEmptyElement(m_reader) == 1; }
    int depth() const { return xmlTextReaderDepth(m_reader); }

    // To the next element start; false at the end of the document.
    bool advance()
    {
        while (readNode()) {
            if (type() == XML_READER_TYPE_ELEMENT)
                return true;
        }
        return false;
    }

    // To the next element start inside the current container; false at its end.
    bool advanceWithin()
    {
        // Works only because the loop bodies consume their whole element: an end tag met here is
        // then the container's own.
        while (readNode()) {
            if (type() == XML_READER_TYPE_ELEMENT)
                return true;
            if (type() == XML_READER_TYPE_END_ELEMENT)
                return false;
        }
        return false;
    }

    // Past the current element and all it holds.
    void skip()
    {
        if (isEmpty())
            return;
        const int start = depth();
        while (readNode()) {
            // An end tag has the depth of its start tag, so a nested element of the same name does
            // not end the skip.
            if (type() == XML_READER_TYPE_END_ELEMENT && depth() == start)
                return;
        }
    }

    // The text of the current element. Entity references stay unexpanded and
    // add nothing.
    QString text()
    {
        if (isEmpty())
            return QString();
        const int start = depth();
        QString value;
        while (readNode()) {
            // One text may arrive as several nodes, for example around a CDATA section, so the
            // pieces are joined. Text inside nested elements is joined in as well: "a", a nested
            // "b" and "c" give "abc".
            switch (type()) {
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_CDATA:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            case XML_READER_TYPE_WHITESPACE:
                value += QString::fromUtf8(reinterpret_cast<const char *>(xmlTextReaderConstValue(m_reader)));
                break;
            case XML_READER_TYPE_END_ELEMENT:
                if (depth() == start)
                    return value;
                break;
            default:
                break;
            }
        }
        return value;
    }

    std::optional<QString> string()
    {
        // The element is consumed either way, so callers must not skip after an empty result.
        if (name() != "string") {
            skip();
            return std::nullopt;
        }
        return text();
    }

    // Calls `value` for each key of the dictionary the reader is at, positioned
    // on the key's value; `value` consumes it.
    template<typename F>
    void forEachKey(F value)
    {
        if (name() != "dict" || isEmpty()) {
            skip();
            return;
        }
        while (advanceWithin()) {
            if (name() != "key") {
                skip();
                continue;
            }
            const QString key = text();
            // A key without a value: the cursor is already on the dictionary's end tag, so the
            // loop must not read on.
            if (!advanceWithin())
                return;
            value(key);
        }
    }

    template<typename F>
    void forEachElement(F element)
    {
        if (name() != "array" || isEmpty()) {
            skip();
            return;
        }
        while (advanceWithin())
            element();
    }

    QVariantMap imageRecord()
    {
        static const QStringList kept = {QStringLiteral("MediaType"), QStringLiteral("ImagePath"), QStringLiteral("ThumbPath"),
                                         QStringLiteral("OriginalPath"), QStringLiteral("Caption"), QStringLiteral("Comment")};
        QVariantMap record;
        forEachKey([&](const QString &key) {
            if (!kept.contains(key))
                return skip();
            // For a repeated key the last one counts, so a value of the wrong type also takes back
            // an earlier good one.
            if (const std::optional<QString> value = string())
                record.insert(key, *value);
            else
                record.remove(key);
        });
        return record;
    }

    QVariantMap albumRecord()
    {
        QVariantMap record;
        forEachKey([&](const QString &key) {
            if (key == QLatin1String("AlbumName") || key == QLatin1String("Comments")) {
                if (const std::optional<QString> value = string())
                    record.insert(key, *value);
                else
                    record.remove(key);
            } else if (key == QLatin1String("AlbumId")) {
                bool ok = false;
                // For another type the comma expression consumes the value and leaves ok false. A
                // number beyond 64 bits also gives false, and the key is then removed.
                const qint64 id = name() == "integer" ? text().trimmed().toLongLong(&ok) : (skip(), 0);
                if (ok)
                    record.insert(key, id);
                else
                    record.remove(key);
            } else if (key == QLatin1String("KeyList")) {
                if (name() != "array") {
                    skip();
                    record.remove(key);
                    return;
                }
                QStringList ids;
                // Elements that are not strings are consumed and left out; the order of the others
                // is kept.
                forEachElement([&] {
                    if (const std::optional<QString> id = string())
                        ids << *id;
                });
                record.insert(key, ids);
            } else {
                skip();
            }
        });
        return record;
    }

    void readTopLevel(iPhotoLibraryParse &library)
    {
        forEachKey([&](const QString &key) {
            if (key == QLatin1String("Master Image List")) {
                if (name() != "dict") {
                    library.masterImages.reset();
                    return skip();
                }
                QHash<QString, QVariantMap> images;
                // A repeated ID replaces the earlier record, unless the later value is not a
                // dictionary.
                forEachKey([&](const QString &id) {
                    if (name() == "dict")
                        images.insert(id, imageRecord());
                    else
                        skip();
                });
                // An empty dictionary still sets the value, which differs from a missing one:
                // albums() then builds albums without images instead of none.
                library.masterImages = std::move(images);
            } else if (key == QLatin1String("List of Albums")) {
                if (name() != "array") {
                    library.albums.reset();
                    return skip();
                }
                QList<QVariantMap> albums;
                forEachElement([&] {
                    if (name() == "dict")
                        albums << albumRecord();
                    else
                        skip();
                });
                library.albums = std::move(albums);
            } else if (key == QLatin1String("Application Version")) {
                library.applicationVersion = string();
            } else {
                skip();
            }
        });
    }

    xmlTextReaderPtr m_reader;
    QString m_error;
};

}  // namespace

iPhotoLibraryParsePtr parseiPhotoLibrary(const QString &path, QString *errorText)
{
    // No network, no DTD, no entity substitution: the file only gives texts.
    xmlTextReaderPtr reader = xmlReaderForFile(QFile::encodeName(path).constData(), nullptr,
                                               XML_PARSE_NONET);
    if (!reader) {
        if (errorText)
            *errorText = QStringLiteral("The file cannot be opened");
        return nullptr;
    }
    LibraryReader library(reader);
    iPhotoLibraryParsePtr answer;
    // ParseFailed is caught here because the reader still has to be freed below.
    try {
        answer = library.read();
    } catch (const ParseFailed &) {
        answer = nullptr;
    }
    // The general text serves failures for which the parser gave no message.
    if (!answer && errorText)
        *errorText = library.error().isEmpty() ? QStringLiteral("The file is not a property list") : library.error();
    xmlFreeTextReader(reader);
    return answer;
}
