#include "platform/ui/picture.h"

#include <QImage>

#include "platform/ui/qt_canvas.h"

namespace platform::ui {

bool writePicture(const std::filesystem::path& file, Size size, double scale, Color background,
                  const std::function<void(Canvas&)>& draw) {
  QImage image(int(size.width * scale + 0.5), int(size.height * scale + 0.5), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.scale(scale, scale);
    QtCanvas canvas(painter, size.height);
    Canvas& surface = canvas;
    surface.fill({0, 0, size.width, size.height}, background);
    draw(surface);
  }
  return image.save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace platform::ui
