// ".as" styled-text files, thawed and read as a page's styled text is.

#include "FuzzSupport.h"

#include "QMStyledText.h"

#include <QFile>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qmfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = qmfuzz::emptyFolder(QStringLiteral("styledtext")) + QStringLiteral("/Body.as");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        return 0;
    file.close();
    qmfuzz::read([&] {
        platform::Error error;
        if (const QMStyledTextPtr text = QMStyledText::thawFromPath(path, &error))
            text->attributedString();
    });
    return 0;
}
