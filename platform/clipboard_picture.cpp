#include "clipboard_picture.h"

#include <QBuffer>
#include <QImageWriter>

#include <spng.h>

#include <memory>
#include <vector>

namespace {

const QString kQtImage = "application/x-qt-image";
const QString kPng = "image/png";

}  // namespace

ClipboardPicture::ClipboardPicture(const QImage& picture) : picture_(picture) {}

const QByteArray& ClipboardPicture::png() const
{
    if (png_.isEmpty())
        png_ = ClipboardFormats::encodePng(picture_);
    return png_;
}

QStringList ClipboardPicture::formats() const { return {kQtImage, kPng}; }

QVariant ClipboardPicture::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType == kQtImage && type.id() == QMetaType::QImage)
        return picture_;
    // Qt makes every other type from the picture itself.
    if (mimeType == kQtImage || mimeType == kPng)
        return png();
    return QVariant();
}

namespace ClipboardFormats {

QByteArray encodePng(const QImage& picture)
{
    if (picture.isNull())
        return QByteArray();
    const bool alpha = picture.hasAlphaChannel();
    const QImage source = picture.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    if (!ctx)
        return QByteArray();
    QByteArray encoded;
    spng_set_png_stream(
        ctx.get(),
        [](spng_ctx*, void* user, void* data, size_t length) {
            static_cast<QByteArray*>(user)->append(static_cast<const char*>(data), qsizetype(length));
            return 0;
        },
        &encoded);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
    spng_ihdr header{};
    header.width = uint32_t(source.width());
    header.height = uint32_t(source.height());
    header.bit_depth = 8;
    header.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    if (spng_set_ihdr(ctx.get(), &header) ||
        spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
        return QByteArray();
    // One row at a time, so that no second full-size picture is made.
    const int channels = alpha ? 4 : 3;
    std::vector<unsigned char> row(size_t(source.width()) * channels);
    for (int y = 0; y < source.height(); ++y) {
        const auto* pixel = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        unsigned char* out = row.data();
        for (int x = 0; x < source.width(); ++x) {
            *out++ = uchar(qRed(pixel[x]));
            *out++ = uchar(qGreen(pixel[x]));
            *out++ = uchar(qBlue(pixel[x]));
            if (alpha)
                *out++ = uchar(qAlpha(pixel[x]));
        }
        const int status = spng_encode_row(ctx.get(), row.data(), row.size());
        if (status != 0 && status != SPNG_EOI)
            return QByteArray();
    }
    encoded.squeeze();
    return encoded;
}

QStringList imageTypes()
{
    QStringList types = {kQtImage, kPng};
    for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
        const QString type = "image/" + QString::fromLatin1(format).toLower();
        if (!types.contains(type))
            types << type;
    }
    return types;
}

QByteArray encode(const QImage& picture, const QString& mimeType)
{
    if (mimeType == kQtImage || mimeType == kPng)
        return encodePng(picture);
    // The format named after the slash, as Qt's own clipboard asks for it.
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, mimeType.mid(mimeType.indexOf('/') + 1).toUpper().toLatin1().constData()))
        return QByteArray();
    return data;
}

}  // namespace ClipboardFormats
