// Draws the window's picture and the program icon: a USB modem stick with a green arrow that
// points down into it. Run it from the assets folder to remake the PNGs:
//   cmake --build <build> --target vintrel_draw_pictures && (cd assets && <build>/src/qt/vintrel_draw_pictures)
// The build itself only reads the committed PNGs.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// Drawn on a 128 x 128 grid and scaled; the small icon leaves out what would be a blur.
void Draw(QPainter& p, int size, bool detailed) {
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 128.0, size / 128.0);
  const qreal line = detailed ? 2.0 : 4.0;

  // Plug: the metal end of the stick.
  QLinearGradient metal(0, 78, 0, 102);
  metal.setColorAt(0, QColor("#e6e9ee"));
  metal.setColorAt(1, QColor("#9aa3ad"));
  p.setPen(QPen(QColor("#5d6670"), line));
  p.setBrush(metal);
  p.drawRoundedRect(QRectF(92, 78, 28, 24), 3, 3);
  if (detailed) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#5d6670"));
    p.drawRect(QRectF(104, 84, 8, 4));
    p.drawRect(QRectF(104, 92, 8, 4));
  }

  // Body.
  QLinearGradient body(0, 68, 0, 112);
  body.setColorAt(0, QColor("#4a74b3"));
  body.setColorAt(1, QColor("#1f3559"));
  p.setPen(QPen(QColor("#152540"), line));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(8, 68, 88, 44), 12, 12);

  // Status light and, when there is room for it, the label.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#7cf29a"));
  p.drawEllipse(QPointF(24, 90), detailed ? 5 : 8, detailed ? 5 : 8);
  if (detailed) {
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(QRectF(38, 80, 48, 20), 4, 4);
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawRect(QRectF(44, 86, 36, 3));
    p.drawRect(QRectF(44, 92, 24, 3));
  }

  // Arrow: the loader going down into the modem.
  QPainterPath arrow;
  const qreal shaft = detailed ? 9 : 12;
  const qreal head = detailed ? 24 : 30;
  arrow.moveTo(52 - shaft, 6);
  arrow.lineTo(52 + shaft, 6);
  arrow.lineTo(52 + shaft, 36);
  arrow.lineTo(52 + head, 36);
  arrow.lineTo(52, 64);
  arrow.lineTo(52 - head, 36);
  arrow.lineTo(52 - shaft, 36);
  arrow.closeSubpath();
  QLinearGradient green(0, 6, 0, 64);
  green.setColorAt(0, QColor("#5fd37a"));
  green.setColorAt(1, QColor("#22913f"));
  p.setPen(QPen(QColor("#17652c"), line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(green);
  p.drawPath(arrow);
}

bool Save(const char* name, int size, bool detailed, bool disc = false) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  if (disc) {
    // The window's picture sits on a soft disc of its own.
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(QPointF(size / 2.0, size / 2.0), size / 2.0);
    glow.setColorAt(0, QColor(255, 255, 255, 110));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(QRectF(0, 0, size, size));
  }
  Draw(painter, size, detailed);
  painter.end();
  if (!image.save(name, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", name);
    return false;
  }
  return true;
}

}  // namespace

int main() {
  const bool ok =
      Save("image1.png", 128, true, true) && Save("icon128.png", 128, true) && Save("icon32.png", 32, false);
  return ok ? 0 : 1;
}
