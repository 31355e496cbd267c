#include "PageFixtures.h"

#include "QMTextAttachment.h"
#include "QMVipsSupport.h"

namespace pagefixtures {

QByteArray imageBytes(const char *suffix)
{
    QMVips::ensureStarted();
    const vips::VImage x = vips::VImage::xyz(40, 30);
    const vips::VImage r = (x.extract_band(0) * 6.0).cast(VIPS_FORMAT_UCHAR);
    const vips::VImage g = (x.extract_band(1) * 8.0).cast(VIPS_FORMAT_UCHAR);
    const vips::VImage image =
        r.bandjoin({g, r}).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void *data = nullptr;
    size_t length = 0;
    image.write_to_buffer(suffix, &data, &length);
    const QByteArray bytes(static_cast<const char *>(data), qsizetype(length));
    g_free(data);
    return bytes;
}

const QByteArray &pngBytes()
{
    static const QByteArray bytes = imageBytes(".png");
    return bytes;
}

QVariantMap attachment(const platform::FileWrapper &wrapper, const QVariantMap &mediaAttributes)
{
    QMTextAttachment value(wrapper);
    for (auto it = mediaAttributes.begin(); it != mediaAttributes.end(); ++it)
        value.setMediaAttribute(it.key(), it.value());
    return {{platform::kAttachmentAttributeName, QVariant::fromValue(value)}};
}

QVariantMap image(const QByteArray &bytes, const QString &name, const QVariantMap &mediaAttributes)
{
    return attachment(platform::FileWrapper::regularFile(bytes, name), mediaAttributes);
}

}  // namespace pagefixtures
