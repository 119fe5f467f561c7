#pragma once
// A picture as the clipboard offers it: PNG, encoded once with a fast
// setting when first asked for and kept for every later request, and every
// other image format Qt writes, made from the picture when asked.

#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <QStringList>

class ClipboardPicture final : public QMimeData {
public:
    explicit ClipboardPicture(const QImage& picture);
    const QByteArray& png() const;

    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QImage picture_;
    mutable QByteArray png_;
};

namespace ClipboardFormats {
// PNG by Kavri's own encoder (runtime/png_encoder.h), on several threads:
// a screen's picture encodes many times faster than through Qt's writer,
// and no larger.
QByteArray encodePng(const QImage& picture);
// The picture's MIME types in the order Qt offers them: its own image
// type and PNG first, then every other format its writers have.
QStringList imageTypes();
// The picture in one of those types; empty when Qt cannot write it.
QByteArray encode(const QImage& picture, const QString& mimeType);
}  // namespace ClipboardFormats
