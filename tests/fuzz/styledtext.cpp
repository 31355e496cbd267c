// ".as" styled-text files, thawed and read as a page's styled text is.

#include "FuzzSupport.h"

#include "QMStyledText.h"

#include <QFile>

void qmfuzz::readInput(const QByteArray &bytes)
{
    const QString path = emptyFolder(QStringLiteral("styledtext")) + QStringLiteral("/Body.as");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return;
    file.close();
    platform::Error error;
    if (const QMStyledTextPtr text = QMStyledText::thawFromPath(path, &error))
        text->attributedString();
}
