#include "Platform/AttributedString.h"

#include "Platform/KeyedArchive.h"

#include <mutex>

namespace platform {

// Reads archives: runs are appended in one pass, since a text may hold very
// many of them and the archive comes from outside.
struct AttributedStringCoding {
    static QVariant decode(KeyedUnarchiver &coder);
};

namespace {

const QString kStringKey = QStringLiteral("NSString");
const QString kAttributesKey = QStringLiteral("NSAttributes");
const QString kAttributeInfoKey = QStringLiteral("NSAttributeInfo");

void appendUnsigned(QByteArray &bytes, quint64 value)
{
    do {
        char byte = char(value & 0x7f);
        value >>= 7;
        if (value)
            byte = char(byte | 0x80);
        bytes.append(byte);
    } while (value);
}

std::optional<quint64> readUnsigned(const QByteArray &bytes, qsizetype &offset)
{
    quint64 value = 0;
    for (int shift = 0; offset < bytes.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes.at(offset++));
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

void encodeAttributedString(const QVariant &value, KeyedArchiver &coder)
{
    const AttributedString string = value.value<AttributedString>();
    coder.encodeString(string.string(), kStringKey);
    const QList<AttributedString::Run> &runs = string.runs();
    if (runs.isEmpty())
        return;
    if (runs.size() == 1) {
        coder.encodeObject(QVariant(runs.first().attributes), kAttributesKey);
        return;
    }
    QList<QVariantMap> distinct;
    QByteArray info;
    for (const AttributedString::Run &run : runs) {
        qsizetype index = distinct.indexOf(run.attributes);
        if (index < 0) {
            index = distinct.size();
            distinct.append(run.attributes);
        }
        appendUnsigned(info, quint64(run.length));
        appendUnsigned(info, quint64(index));
    }
    QVariantList dictionaries;
    for (const QVariantMap &attributes : distinct)
        dictionaries.append(attributes);
    coder.encodeObject(QVariant(dictionaries), kAttributesKey);
    coder.encodeObject(QVariant(info), kAttributeInfoKey);
}

// Registered when the library loads, so that archives that merely contain an
// attributed string decode too.
const bool kRegisteredAtLoad = (AttributedString::registerArchiving(), true);

}  // namespace

QVariant AttributedStringCoding::decode(KeyedUnarchiver &coder)
{
    const QString text = coder.decodeString(kStringKey);
    AttributedString result(text);
    const QVariant attributes = coder.decodeObject(kAttributesKey);
    if (!attributes.isValid() || text.isEmpty())
        return QVariant::fromValue(result);

    if (attributes.metaType().id() == QMetaType::QVariantMap) {
        result.setAttributes(attributes.toMap(), 0, text.size());
        return QVariant::fromValue(result);
    }
    if (attributes.metaType().id() != QMetaType::QVariantList)
        coder.failWithReason(QStringLiteral("\"NSAttributes\" is neither a dictionary nor an array"));
    const QVariantList dictionaries = attributes.toList();
    for (const QVariant &dictionary : dictionaries)
        if (dictionary.metaType().id() != QMetaType::QVariantMap)
            coder.failWithReason(QStringLiteral("\"NSAttributes\" holds a value that is not a dictionary"));
    const QVariant infoValue = coder.decodeObject(kAttributeInfoKey);
    if (infoValue.metaType().id() != QMetaType::QByteArray)
        coder.failWithReason(QStringLiteral("\"NSAttributeInfo\" is missing or not data"));
    const QByteArray info = infoValue.toByteArray();

    QList<AttributedString::Run> runs;
    qsizetype offset = 0;
    qsizetype location = 0;
    while (offset < info.size()) {
        const std::optional<quint64> length = readUnsigned(info, offset);
        const std::optional<quint64> index = length ? readUnsigned(info, offset) : std::nullopt;
        if (!length || !index)
            coder.failWithReason(QStringLiteral("\"NSAttributeInfo\" ends inside a run"));
        if (*index >= quint64(dictionaries.size()))
            coder.failWithReason(QStringLiteral("\"NSAttributeInfo\" names attribute dictionary %1 of %2")
                                     .arg(*index)
                                     .arg(dictionaries.size()));
        if (*length > quint64(text.size() - location))
            coder.failWithReason(QStringLiteral("\"NSAttributeInfo\" runs past the end of the string"));
        runs.append(AttributedString::Run{location, qsizetype(*length), dictionaries.at(qsizetype(*index)).toMap()});
        location += qsizetype(*length);
    }
    if (location != text.size())
        coder.failWithReason(QStringLiteral("\"NSAttributeInfo\" covers %1 of %2 characters").arg(location).arg(text.size()));
    result.m_runs = std::move(runs);
    result.normalise();
    return QVariant::fromValue(result);
}

AttributedString::AttributedString(const QString &string, const QVariantMap &attributes) : m_string(string)
{
    if (!m_string.isEmpty())
        m_runs.append(Run{0, m_string.size(), attributes});
}

void AttributedString::setAttributes(const QVariantMap &attributes, qsizetype location, qsizetype length)
{
    location = qBound(qsizetype(0), location, m_string.size());
    length = qBound(qsizetype(0), length, m_string.size() - location);
    if (length == 0)
        return;
    const qsizetype end = location + length;
    QList<Run> runs;
    for (const Run &run : std::as_const(m_runs)) {
        const qsizetype runEnd = run.location + run.length;
        if (run.location < location)
            runs.append(Run{run.location, qMin(runEnd, location) - run.location, run.attributes});
        if (run.location <= location && runEnd > location)
            runs.append(Run{location, length, attributes});
        if (runEnd > end)
            runs.append(Run{qMax(run.location, end), runEnd - qMax(run.location, end), run.attributes});
    }
    m_runs = runs;
    normalise();
}

QVariantMap AttributedString::attributesAtIndex(qsizetype index) const
{
    for (const Run &run : m_runs)
        if (index >= run.location && index < run.location + run.length)
            return run.attributes;
    return {};
}

void AttributedString::normalise()
{
    QList<Run> merged;
    for (const Run &run : std::as_const(m_runs)) {
        if (run.length <= 0)
            continue;
        if (!merged.isEmpty() && merged.last().attributes == run.attributes)
            merged.last().length += run.length;
        else
            merged.append(run);
    }
    m_runs = merged;
}

QByteArray AttributedString::archive() const
{
    registerArchiving();
    try {
        return KeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(*this));
    } catch (const Exception &) {
        return {};
    }
}

std::optional<AttributedString> AttributedString::unarchive(const QByteArray &archive, QString *errorText)
{
    registerArchiving();
    const std::optional<QVariant> root = KeyedUnarchiver::unarchiveObjectWithData(archive, {}, errorText);
    if (!root)
        return std::nullopt;
    if (root->metaType() != QMetaType::fromType<AttributedString>()) {
        if (errorText)
            *errorText = QStringLiteral("the archive's root is not an attributed string");
        return std::nullopt;
    }
    return root->value<AttributedString>();
}

void AttributedString::registerArchiving()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ClassRegistry &registry = ClassRegistry::shared();
        registry.registerValueClass(QStringLiteral("NSAttributedString"), {}, AttributedStringCoding::decode);
        registry.registerValueClass(QStringLiteral("NSMutableAttributedString"), {QStringLiteral("NSAttributedString")},
                                    AttributedStringCoding::decode);
        registry.registerValueEncoder(QMetaType::fromType<AttributedString>(), QStringLiteral("NSAttributedString"),
                                      encodeAttributedString);
    });
}

}  // namespace platform
