#include "png_while_reading.h"

Runtime::Result<QImage> PngWhileReading::readScreen(const QRect& area)
{
    encoding_.reset();
    encoding_ = std::make_unique<Runtime::PngEncoding>();
    return screen_.readScreenInRows(area, *encoding_);
}

Runtime::PngEncoding* PngWhileReading::encodingOf(const QImage& picture)
{
    return encoding_ && encoding_->isOf(picture) ? encoding_.get() : nullptr;
}
