#include "clipboard_picture.h"

#include "runtime/png_encoder.h"

#include <QBuffer>
#include <QImageWriter>

#include <memory>
#include <vector>

namespace {

const QString kQtImage = "application/x-qt-image";
const QString kPng = "image/png";

}  // namespace

ClipboardPicture::ClipboardPicture(const QImage& picture) : picture_(picture) { }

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

QByteArray encodePng(const QImage& picture) { return Runtime::EncodePng(picture); }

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
