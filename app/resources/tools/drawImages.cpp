// Draws the program's icon and button images into a folder:
//   drawImages <folder>
// The images are kept in the source tree (app/resources/images); run the target
// ztvo_draw_images after changing a drawing here.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <cstdio>
#include <functional>

namespace
{

// White draws every stroke; green fills only the program icon's disc, and red fills only that
// icon's dot and the centre dot of start_save.png.
const QColor kWhite(255, 255, 255);
const QColor kGreen(19, 188, 158);
const QColor kRed(222, 64, 64);

using Drawing = std::function<void(QPainter&)>;

// Every drawing works on a 100 x 100 canvas; the image is scaled to its size.
QImage draw(int size, const Drawing& drawing)
{
    // Premultiplied ARGB filled with transparent, so every part a drawing leaves unpainted stays
    // see-through in the PNG and ICO output.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling the painter maps the 100-unit canvas onto size pixels: at size 64 each unit is 0.64
    // pixels, so a pen of width 10 ends up 6.4 pixels wide.
    p.scale(size / 100.0, size / 100.0);
    drawing(p);
    return image;
}

// Round caps and joins give the thick strokes of arrows and ticks rounded tips, and let their
// corners meet without notches.
QPen line(const QColor& c, double width)
{
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A chevron of two strokes that meet at height 50; right puts the tip at x 64 and opens from x 38,
// and left mirrors it with the tip at 36 and the opening at 62.
void arrow(QPainter& p, bool right)
{
    p.setPen(line(kWhite, 10));
    const double x0 = right ? 38 : 62, x1 = right ? 64 : 36;
    p.drawLine(QPointF(x0, 24), QPointF(x1, 50));
    p.drawLine(QPointF(x1, 50), QPointF(x0, 76));
}

// Camera outline: a rounded body, a lens whose radius is 0.3 of the body height, and a
// three-stroke hump 8 units above the top edge, running from 12 to 44 units in from the left; for
// snap.png's body height of 46 the lens radius is 13.8.
void camera(QPainter& p, const QRectF& body)
{
    p.setPen(line(kWhite, 6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, 8, 8);
    const QPointF c = body.center();
    const double r = body.height() * 0.3;
    p.drawEllipse(c, r, r);
    p.drawLine(QPointF(body.left() + 12, body.top()), QPointF(body.left() + 20, body.top() - 8));
    p.drawLine(QPointF(body.left() + 20, body.top() - 8), QPointF(body.left() + 36, body.top() - 8));
    p.drawLine(QPointF(body.left() + 36, body.top() - 8), QPointF(body.left() + 44, body.top()));
}

// Globe outline of radius r: the full circle, a meridian ellipse 0.45 as wide, and the equator and
// axis lines.
void globe(QPainter& p, const QPointF& c, double r, double width)
{
    p.setPen(line(kWhite, width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    p.drawEllipse(c, r * 0.45, r);
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
}

// The outline has 16 chords of 22.5 degrees each, alternating between radius r (teeth) and 0.78 r
// (gaps), so there are 8 teeth; for r 38 the gaps lie at 29.64.
void gear(QPainter& p, const QPointF& c, double r)
{
    QPainterPath path;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i)
    {
        const double a0 = M_PI * i / teeth, a1 = M_PI * (i + 1) / teeth;
        const double rr = i % 2 ? r * 0.78 : r;
        QPointF q0(c.x() + rr * std::cos(a0), c.y() + rr * std::sin(a0));
        QPointF q1(c.x() + rr * std::cos(a1), c.y() + rr * std::sin(a1));
        // The first point opens the path; every later segment is joined by a radial line from the
        // previous radius, and that line forms a tooth flank.
        if (i == 0)
            path.moveTo(q0);
        else
            path.lineTo(q0);
        path.lineTo(q1);
    }
    path.closeSubpath();
    // The centre circle of 0.35 r is a separate subpath; under the path's default odd-even fill it
    // stays unpainted and becomes the hole.
    path.addEllipse(c, r * 0.35, r * 0.35);
    // The gear is a fill only, with no outline, so its outer size is exactly r.
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawPath(path);
}

void seams(QPainter& p)
{
    // Three overlapping frames joined into one strip.
    p.setPen(line(kWhite, 5));
    p.setBrush(Qt::NoBrush);
    // The frames are 34 wide and placed 23 apart, so neighbours overlap by 11 units and the strip
    // spans x 10 to 90.
    p.drawRect(QRectF(10, 30, 34, 40));
    p.drawRect(QRectF(33, 30, 34, 40));
    p.drawRect(QRectF(56, 30, 34, 40));
}

void play(QPainter& p, const QColor& c)
{
    QPolygonF t;
    t << QPointF(34, 22) << QPointF(80, 50) << QPointF(34, 78);
    // Stroking the filled triangle with a 4-unit round pen of the same colour rounds its corners.
    p.setPen(line(c, 4));
    p.setBrush(c);
    p.drawPolygon(t);
}

void programIcon(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(50, 50), 48, 48);
    globe(p, QPointF(50, 50), 34, 5);
    // globe leaves its white pen set on the painter, so the pen is cleared again before the red
    // dot is filled.
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QPointF(78, 22), 12, 12);
}

// One output file: its name in the folder, its square size in pixels, and the drawing for the
// 100-unit canvas.
struct Image
{
    const char* name;
    int size;
    Drawing drawing;
};

// The format is passed explicitly. A failed write is reported on stderr with the writer's reason
// and returns false, so the caller can go on with the remaining files.
bool save(const QImage& image, const QString& path, const char* format)
{
    QImageWriter writer(path, format);
    if (!writer.write(image))
    {
        std::fprintf(stderr, "drawImages: cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QGuiApplication is created so that no display is needed to run the tool.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Exactly one argument, the output folder, is expected; a usage error exits with 2, while a
    // failed write exits with 1.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: drawImages <folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parent folders; its result is not checked here, so a folder that
    // cannot be made shows up as write errors below.
    QDir().mkpath(out.path());

    // Each entry becomes a PNG of its size; back and next reuse the arrow drawings at 64 pixels,
    // and arrow-left and arrow-right use them at 100.
    const Image images[] = {
        {"fileopen.png", 64, [](QPainter& p) {
             p.setPen(line(kWhite, 6));
             p.setBrush(Qt::NoBrush);
             QPainterPath folder;
             folder.moveTo(12, 80);
             folder.lineTo(12, 24);
             folder.lineTo(38, 24);
             folder.lineTo(46, 34);
             folder.lineTo(84, 34);
             folder.lineTo(84, 80);
             folder.closeSubpath();
             p.drawPath(folder);
             p.drawLine(QPointF(12, 46), QPointF(84, 46));
         }},
        {"arrow-left.png", 100, [](QPainter& p) { arrow(p, false); }},
        {"arrow-right.png", 100, [](QPainter& p) { arrow(p, true); }},
        {"back.png", 64, [](QPainter& p) { arrow(p, false); }},
        {"next.png", 64, [](QPainter& p) { arrow(p, true); }},
        {"finish.png", 64, [](QPainter& p) {
             p.setPen(line(kWhite, 10));
             p.drawLine(QPointF(22, 52), QPointF(42, 72));
             p.drawLine(QPointF(42, 72), QPointF(80, 30));
         }},
        {"cancel.png", 64, [](QPainter& p) {
             p.setPen(line(kWhite, 10));
             p.drawLine(QPointF(28, 28), QPointF(72, 72));
             p.drawLine(QPointF(72, 28), QPointF(28, 72));
         }},
        {"apply.png", 64, [](QPainter& p) {
             p.setPen(line(kWhite, 9));
             p.drawLine(QPointF(20, 52), QPointF(40, 72));
             p.drawLine(QPointF(40, 72), QPointF(80, 28));
         }},
        {"reset.png", 64, [](QPainter& p) {
             p.setPen(line(kWhite, 8));
             p.setBrush(Qt::NoBrush);
             // Qt arc angles are in sixteenths of a degree: the arc starts at 60 degrees and runs
             // 280 counter-clockwise, which leaves an 80-degree gap from -20 to 60 degrees.
             p.drawArc(QRectF(22, 22, 56, 56), 60 * 16, 280 * 16);
             QPolygonF head;
             // The filled triangle sits just above the arc's start, near (64, 26), and forms the
             // arrowhead.
             head << QPointF(62, 12) << QPointF(70, 30) << QPointF(50, 30);
             p.setBrush(kWhite);
             p.drawPolygon(head);
         }},
        {"autocalc.png", 64, [](QPainter& p) {
             gear(p, QPointF(50, 50), 38);
         }},
        {"snap.png", 64, [](QPainter& p) { camera(p, QRectF(16, 34, 68, 46)); }},
        {"comParam.png", 64, [](QPainter& p) {
             gear(p, QPointF(38, 58), 26);
             gear(p, QPointF(70, 30), 18);
         }},
        {"web.png", 64, [](QPainter& p) { globe(p, QPointF(50, 50), 38, 6); }},
        {"start_Live.png", 100, [](QPainter& p) {
             p.setPen(line(kWhite, 6));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(50, 50), 44, 44);
             play(p, kWhite);
         }},
        {"start_save.png", 100, [](QPainter& p) {
             p.setPen(line(kWhite, 6));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(50, 50), 44, 44);
             p.setPen(Qt::NoPen);
             p.setBrush(kRed);
             p.drawEllipse(QPointF(50, 50), 22, 22);
         }},
        {"videoSrc_en.png", 100, [](QPainter& p) { camera(p, QRectF(14, 32, 72, 50)); }},
        {"live_en.png", 100, [](QPainter& p) {
             p.setPen(line(kWhite, 6));
             p.setBrush(Qt::NoBrush);
             // Two pairs of 120-degree arcs, one on the left (120 to 240 degrees) and one on the
             // right (-60 to 60), on radii 40 and 24, around a filled dot.
             p.drawArc(QRectF(10, 10, 80, 80), 120 * 16, 120 * 16);
             p.drawArc(QRectF(10, 10, 80, 80), -60 * 16, 120 * 16);
             p.drawArc(QRectF(26, 26, 48, 48), 120 * 16, 120 * 16);
             p.drawArc(QRectF(26, 26, 48, 48), -60 * 16, 120 * 16);
             p.setPen(Qt::NoPen);
             p.setBrush(kWhite);
             p.drawEllipse(QPointF(50, 50), 9, 9);
         }},
        {"inputVideo_en.png", 100, [](QPainter& p) {
             camera(p, QRectF(10, 40, 56, 40));
             p.setPen(line(kWhite, 6));
             // A plus sign 18 units across, centred at (81, 30), to the right of the camera.
             p.drawLine(QPointF(72, 30), QPointF(90, 30));
             p.drawLine(QPointF(81, 21), QPointF(81, 39));
         }},
        {"cparam_en.png", 100, [](QPainter& p) {
             gear(p, QPointF(40, 58), 30);
             gear(p, QPointF(74, 28), 18);
         }},
        {"stitchBtn_en.png", 100, [](QPainter& p) { seams(p); }},
        {"help_en.png", 100, [](QPainter& p) {
             p.setPen(line(kWhite, 7));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(50, 50), 40, 40);
             // The hook runs 270 degrees counter-clockwise from the bottom of its circle, at (50,
             // 52), round to the left side; the stem then starts at that same bottom point.
             p.drawArc(QRectF(36, 24, 28, 28), -90 * 16, 270 * 16);
             p.drawLine(QPointF(50, 52), QPointF(50, 60));
             p.setPen(Qt::NoPen);
             p.setBrush(kWhite);
             p.drawEllipse(QPointF(50, 72), 5, 5);
         }},
        {"about_en.png", 100, [](QPainter& p) {
             p.setPen(line(kWhite, 7));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(50, 50), 40, 40);
             p.drawLine(QPointF(50, 44), QPointF(50, 74));
             p.setPen(Qt::NoPen);
             p.setBrush(kWhite);
             p.drawEllipse(QPointF(50, 30), 5, 5);
         }},
    };

    // Each save is called before "&& ok", so a failed file never skips the later ones; the exit
    // code is 1 if any write failed.
    bool ok = true;
    for (const Image& i : images)
        ok = save(draw(i.size, i.drawing), out.filePath(QString::fromLatin1(i.name)), "png") && ok;
    // The ICO is drawn once at 64 pixels; the same program icon is also written as PNGs at four
    // sizes.
    ok = save(draw(64, programIcon), out.filePath("64.ico"), "ico") && ok;
    for (int size : {48, 64, 128, 256})
        ok = save(draw(size, programIcon), out.filePath(QString("ztvo360-live-%1.png").arg(size)), "png") && ok;
    return ok ? 0 : 1;
}
