/*
 * Draws a picture of a sampled point cloud: a plan view and a view from the sensor side by side,
 * with labels and a caption. The constructor prepares what doesn't depend on the cloud, and draw()
 * does the rest. Points are first sorted into one cell per panel pixel, where the highest or the
 * nearest point wins; paint() then copies the lit cells into the canvas, and text comes last. The
 * axes worked out for the cloud are kept in the Picture, because drawMoving() places its points by
 * them.
 */
#include "PreviewPicture.h"

#include "LasHeader.h"
#include "PreviewSample.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace {

constexpr int kMargin = 16;
constexpr int kTitleHeight = 22;
// Two lines of text beneath each panel.
constexpr int kLineHeight = 18;
// The two lines plus the five rows by which lineRect() sets the first one off from the panel.
constexpr int kLabelHeight = 2 * kLineHeight + 5;
constexpr int kCaptionHeight = 24;
constexpr int kFontPixels = 13;
constexpr double kPi = 3.14159265358979323846;
// Range colours come from a table of this many shades.
constexpr int kShades = 256;
// Azimuths are binned by half degrees to find the widest gap between them; a
// gap narrower than 10 degrees is taken for a hole in a sample of a sensor
// that sees all round.
constexpr int kAzimuthBins = 720;
// 20 bins of half a degree are the 10 degrees named above.
constexpr int kNarrowestGapBins = 20;
constexpr std::size_t kPanelPixels = static_cast<std::size_t>(preview::kPanelSize) * preview::kPanelSize;

constexpr QRgb kFrame = 0xff55555c;
constexpr QRgb kText = 0xffd8d8dc;
// A cloud that lights this many pixels or fewer has each of them ringed.
constexpr int kFewPixels = 16;
constexpr int kRingRadius = 7;

// The cells of a panel lie too far apart in memory, and were last touched
// too long ago, for the processor to have the next point's one at hand: it is
// fetched this many points ahead.
constexpr std::size_t kCellPrefetch = 16;

inline void prefetchCell(const void* cell)
{
#if defined(__GNUC__)
    // The 1 asks for the cell with a write in mind, since visits may change it. This is only a
    // hint to the processor and changes no result.
    __builtin_prefetch(cell, 1);
#else
    (void)cell;
#endif
}

// Calls visit(i, cells[cellOf(i)]) for i from 0 to count - 1 in turn; the
// cell of each is found kCellPrefetch items ahead, once, and fetched then.
template <typename Cell, typename CellOf, typename Visit>
void forEachCell(std::size_t count, Cell* cells, const CellOf& cellOf, const Visit& visit)
{
    // A ring of cell indices: slot i % 16 holds the index for item i until that item is visited,
    // then the one for item i + 16. With 40 items, slot 3 serves items 3, 19 and 35. As cellOf
    // runs up to 16 items ahead of visit, it must not depend on anything visit changes.
    std::size_t ahead[kCellPrefetch];
    for (std::size_t i = 0; i < std::min(count, kCellPrefetch); ++i) {
        ahead[i] = cellOf(i);
        prefetchCell(cells + ahead[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t& slot = ahead[i % kCellPrefetch];
        // The reference to the cell is taken before the slot is given to a later item; the other
        // way round, visit would get the wrong cell.
        Cell& cell = cells[slot];
        if (i + kCellPrefetch < count) {
            slot = cellOf(i + kCellPrefetch);
            prefetchCell(cells + slot);
        }
        visit(i, cell);
    }
}

// Range colours from near to far.
struct Stop {
    double at;
    int red, green, blue;
};
// The stops must rise from exactly 0 to exactly 1, as rangeColour() searches them without checking
// for the end of the table.
constexpr Stop kRangeStops[]
    = {{0.0, 252, 240, 190}, {0.35, 236, 150, 70}, {0.7, 170, 50, 90}, {1.0, 50, 40, 110}};

// atan2 within 4e-7 radians of the exact value, a few times faster than the
// library's: a polynomial in the ratio of the smaller to the larger
// magnitude (Abramowitz and Stegun 4.4.49), moved into the right octant.
float quickAtan2(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float larger = std::max(ax, ay);
    // The ratio lies between 0 and 1, the span the polynomial is made for. When both arguments are
    // zero it is set to 0, which avoids dividing by zero and gives the angle 0.
    const float a = larger > 0 ? std::min(ax, ay) / larger : 0.0f;
    const float s = a * a;
    float r = 0.0028662257f;
    r = r * s - 0.0161657367f;
    r = r * s + 0.0429096138f;
    r = r * s - 0.0752896400f;
    r = r * s + 0.1065626393f;
    r = r * s - 0.1420889944f;
    r = r * s + 0.1999355085f;
    r = r * s - 0.3333314528f;
    r = (r * s + 1.0f) * a;
    // The three steps undo the folding in this order. For y = 2, x = -1 the ratio 0.5 gives
    // 0.4636; y is the larger, so it becomes 1.1071; x is negative, so it becomes 2.0344. For y =
    // 0 and a negative x the result is +π.
    if (ay > ax)
        r = static_cast<float>(kPi / 2) - r;
    if (x < 0)
        r = static_cast<float>(kPi) - r;
    return y < 0 ? -r : r;
}

QRgb rangeColour(double t)
{
    // Clamping also ends the search below, since no t lies beyond the last stop at 1. For t = 0.5
    // the neighbours are 0.35 and 0.7, f is 0.43, and the colour comes to 208, 107, 79.
    t = std::clamp(t, 0.0, 1.0);
    const Stop* high = std::begin(kRangeStops) + 1;
    while (high->at < t)
        ++high;
    const Stop& low = *(high - 1);
    const double f = (t - low.at) / (high->at - low.at);
    const auto mix = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
    return qRgb(mix(low.red, high->red), mix(low.green, high->green), mix(low.blue, high->blue));
}

using preview::PanelAxis;

// Two axes sharing one scale: the larger span fills the square.
void fitSquare(double lowA, double highA, double lowB, double highB, int size, PanelAxis& a, PanelAxis& b)
{
    // With spans of 10 and 4 and a size of 100 the scale is 10 for both axes; the first gets no
    // margin and the second one of 30 at either end. When both spans are zero, a span of 1 avoids
    // a division by zero and puts the single place in the middle.
    double span = std::max(highA - lowA, highB - lowB);
    if (!(span > 0))
        span = 1;
    const double scale = size / span;
    a = PanelAxis{lowA, scale, (size - (highA - lowA) * scale) / 2};
    b = PanelAxis{lowB, scale, (size - (highB - lowB) * scale) / 2};
}

// Finds the azimuth at which to cut the circle open: the middle of the widest gap without points,
// or -π when there is no gap wide enough. Only the first `count` directions are read, as the
// vector may be longer than what is in use.
template <typename Direction> double azimuthCut(const std::vector<Direction>& directions, std::size_t count)
{
    std::vector<bool> used(kAzimuthBins, false);
    for (std::size_t i = 0; i < count; ++i) {
        // -π falls into bin 0, and +π gives 720, which the clamp moves into the last bin, 719.
        const int bin = static_cast<int>((directions[i].azimuth + kPi) / (2 * kPi) * kAzimuthBins);
        used[static_cast<std::size_t>(std::clamp(bin, 0, kAzimuthBins - 1))] = true;
    }
    int firstUsed = 0;
    while (firstUsed < kAzimuthBins && !used[static_cast<std::size_t>(firstUsed)])
        ++firstUsed;
    if (firstUsed == kAzimuthBins)
        return -kPi;
    // Once round from a used bin, so that a run across ±180° counts as one.
    int bestStart = 0, bestLength = 0, runStart = 0, runLength = 0;
    // The last step, k = 720, comes back to the used bin it started from. For equal gaps the first
    // one found is kept.
    for (int k = 1; k <= kAzimuthBins; ++k) {
        if (!used[static_cast<std::size_t>((firstUsed + k) % kAzimuthBins)]) {
            if (runLength++ == 0)
                runStart = firstUsed + k;
            if (runLength > bestLength) {
                bestLength = runLength;
                bestStart = runStart;
            }
        } else {
            runLength = 0;
        }
    }
    if (bestLength < kNarrowestGapBins)
        return -kPi;
    // A gap may run past bin 719, hence the fmod. With bins 300 to 500 used it starts at 501 and
    // is 519 long; its middle, 760.5, wraps to 40.5, which is -159.75 degrees.
    const double middle = bestStart + bestLength / 2.0;
    return std::fmod(middle, kAzimuthBins) / kAzimuthBins * 2 * kPi - kPi;
}

QString grouped(quint64 count)
{
    QString digits = QString::number(count);
    // Commas go in from the right, so the positions still to come don't shift: 1234567 becomes
    // 1234,567 and then 1,234,567.
    for (auto at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

QString coordinate(double recordUnits)
{
    return QString::number(recordUnits * las::kScale, 'f', 3);
}

QString angle(double degrees)
{
    return QString::number(degrees, 'f', 1) + QChar(0x00b0);
}

QString captionText(const LasHeaderValues& values, const QString& name)
{
    const PointExtents& e = values.extents;
    if (values.pointCount == 0 || e.isEmpty())
        return QStringLiteral("%1: 0 points, the cloud is empty").arg(name);
    // All eight values go in with a single arg() call, so a marker such as %2 inside the name is
    // left alone.
    return QStringLiteral("%1: %2 points; x %3 to %4, y %5 to %6, z %7 to %8")
        .arg(name, grouped(values.pointCount), coordinate(e.minX), coordinate(e.maxX), coordinate(e.minY),
             coordinate(e.maxY), coordinate(e.minZ), coordinate(e.maxZ));
}

QFont pictureFont()
{
    QFont font;
    // The size is set in pixels because the rows for text are fixed in pixels too; a size in
    // points would change with the resolution of the paint device.
    font.setPixelSize(kFontPixels);
    return font;
}

// Line 0 or 1 beneath a panel.
QRect lineRect(const QRect& panel, int line)
{
    // QRect::bottom() is the last row inside the panel, so the first line starts clear of the
    // frame drawn around it.
    return QRect(panel.left(), panel.bottom() + 5 + line * kLineHeight, panel.width(), kLineHeight);
}

QString pixelCount(int pixels)
{
    return pixels == 1 ? QStringLiteral("1 pixel")
                       : QStringLiteral("%1 pixels").arg(grouped(static_cast<quint64>(pixels)));
}

// The azimuths from `low` to `high`, in radians with low <= high <= 3π; a
// window cut at ±180° starts at -180°.
QString azimuthRange(double low, double high)
{
    // Back into (−180°, 180°]; single precision may put π itself a little past π.
    const auto degrees = [](double a) { return (a > kPi + 1e-5 ? a - 2 * kPi : a) * 180 / kPi; };
    QString text = QStringLiteral("azimuth %1 to %2").arg(angle(degrees(low)), angle(degrees(high)));
    if (high > kPi + 1e-5)
        text += QStringLiteral(" through 180") + QChar(0x00b0);
    return text;
}

} // namespace

namespace preview {

Layout layout()
{
    Layout l;
    const int top = kMargin + kTitleHeight;
    l.planPanel = QRect(kMargin, top, kPanelSize, kPanelSize);
    l.sensorPanel = QRect(2 * kMargin + kPanelSize, top, kPanelSize, kPanelSize);
    // Across, there is a margin on both sides and one between the panels. Down, the title, the
    // panel, its two label lines and the caption follow each other, and draw() places the caption
    // by the same sum.
    l.size = QSize(3 * kMargin + 2 * kPanelSize, top + kPanelSize + kLabelHeight + kCaptionHeight + kMargin / 2);
    return l;
}

struct Picture::SensorWindow {
    bool any = false;
    // Radians, from the right-hand end of the panel to the left-hand one.
    double lowAzimuth = 0, highAzimuth = 0;
    // In degrees, unlike the azimuths.
    double lowElevation = 0, highElevation = 0;
    // Multiplied by las::kScale already, ready to be printed.
    double nearRange = 0, farRange = 0;
};

// Takes all the large memory up front, with room for a sample of the default capacity. The canvas
// is built from the frame's size, and as members are initialised in the order of their
// declaration, `frame` has to be declared ahead of `canvas`.
Picture::Picture()
    : frame(layout())
    // Bytes in the order red, green, blue on every host, as a PNG row holds them.
    , canvas(frame.size, QImage::Format_RGB888)
    , planCells(kPanelPixels)
    , sensorCells(kPanelPixels)
    , directions(PreviewSample::kDefaultCapacity)
{
    canvas.fill(QColor(kBackground));
    QPainter painter(&canvas);
    painter.setFont(pictureFont());
    painter.setPen(QColor(kFrame));
    painter.setBrush(Qt::NoBrush);
    // drawRect() with a thin pen covers one pixel more than the rectangle's width and height, so
    // this outline lies just outside the panel and points at the edge don't overwrite it.
    painter.drawRect(frame.planPanel.adjusted(-1, -1, 0, 0));
    painter.drawRect(frame.sensorPanel.adjusted(-1, -1, 0, 0));
    painter.setPen(QColor(kText));
    const auto titleRect = [](const QRect& panel) {
        return QRect(panel.left(), panel.top() - kTitleHeight, panel.width(), kTitleHeight - 5);
    };
    painter.drawText(titleRect(frame.planPanel), Qt::AlignLeft | Qt::AlignBottom,
                     QStringLiteral("Plan view, x to the right, y up: colour of the highest point"));
    painter.drawText(titleRect(frame.sensorPanel), Qt::AlignLeft | Qt::AlignBottom,
                     QStringLiteral("Sensor's view, azimuth against elevation: range of the nearest point"));
}

template <typename Cell>
int Picture::paint(const std::vector<Cell>& cells, const QRect& panel, uchar* pixels, std::size_t rowBytes) const
{
    // Counts the pixels written, from which draw() decides on rings. A colour of 0 marks a cell no
    // point fell into, and the background shows there. Colours made by qRgb() are opaque, so even
    // black differs from 0.
    int lit = 0;
    for (int row = 0; row < kPanelSize; ++row) {
        uchar* pixel = pixels + static_cast<std::size_t>(panel.top() + row) * rowBytes + 3 * panel.left();
        const Cell* cell = cells.data() + static_cast<std::size_t>(row) * kPanelSize;
        for (int column = 0; column < kPanelSize; ++column, pixel += 3, ++cell) {
            if (cell->colour == 0)
                continue;
            ++lit;
            pixel[0] = static_cast<uchar>(qRed(cell->colour));
            pixel[1] = static_cast<uchar>(qGreen(cell->colour));
            pixel[2] = static_cast<uchar>(qBlue(cell->colour));
        }
    }
    return lit;
}

template <typename Cell> void Picture::ring(const std::vector<Cell>& cells, const QRect& panel)
{
    // The painter must be gone before paint() writes to the canvas directly again, which its scope
    // here sees to. The clip keeps rings near an edge out of the frame and the other panel.
    QPainter painter(&canvas);
    painter.setClipRect(panel);
    painter.setPen(QColor(kMarker));
    painter.setBrush(Qt::NoBrush);
    for (int row = 0; row < kPanelSize; ++row) {
        for (int column = 0; column < kPanelSize; ++column) {
            if (cells[static_cast<std::size_t>(row) * kPanelSize + column].colour != 0)
                painter.drawEllipse(QPoint(panel.left() + column, panel.top() + row), kRingRadius, kRingRadius);
        }
    }
}

// Keeps the highest point of each pixel. The axes come from the header's extents, not from the
// sample, so the scale doesn't depend on which points were sampled. It runs beside
// drawSensorView() and therefore touches only the plan's own cells and axes.
void Picture::drawPlan(const PreviewSample& sample)
{
    const PointExtents& extents = sample.headerValues().extents;
    PanelAxis x, y;
    fitSquare(extents.minX, extents.maxX, extents.minY, extents.maxY, kPanelSize, x, y);
    planX = x;
    planY = y;
    const auto cellOf = [&x, &y, &sample](std::size_t i) {
        const int column = x.pixel(sample[i].x, kPanelSize);
        // Rows count downwards while y grows upwards.
        const int row = kPanelSize - 1 - y.pixel(sample[i].y, kPanelSize);
        return static_cast<std::size_t>(row) * kPanelSize + column;
    };
    forEachCell(sample.size(), planCells.data(), cellOf, [&sample](std::size_t i, PlanCell& top) {
        const PreviewPoint& p = sample[i];
        // Of points at the same height the first in the sample stays.
        if (top.colour != 0 && p.z <= top.height)
            return;
        top.height = p.z;
        top.colour = p.colour;
    });
}

// Works in three passes: the points are turned into directions, the directions are moved into one
// window with its limits taken, and the nearest of each pixel is kept. The window is returned for
// the labels, with `any` false when no point has a direction.
Picture::SensorWindow Picture::drawSensorView(const PreviewSample& sample)
{
    SensorWindow window;
    if (directions.size() < sample.size())
        directions.resize(sample.size());
    std::size_t count = 0;
    for (const PreviewPoint& p : sample) {
        // A point at the origin has no direction. Skipping it makes `count` smaller than the
        // sample, and what lies in `directions` behind `count` must not be used.
        if (p.x == 0 && p.y == 0 && p.z == 0)
            continue;
        const auto x = static_cast<float>(p.x), y = static_cast<float>(p.y), z = static_cast<float>(p.z);
        const float across = std::sqrt(x * x + y * y);
        directions[count++] = {quickAtan2(y, x), quickAtan2(z, across), std::sqrt(across * across + z * z)};
    }
    if (count == 0)
        return window;

    const auto cut = static_cast<float>(azimuthCut(directions, count));
    float lowAzimuth = std::numeric_limits<float>::max(), highAzimuth = std::numeric_limits<float>::lowest();
    float lowElevation = lowAzimuth, highElevation = highAzimuth;
    float nearRange = lowAzimuth, farRange = highAzimuth;
    for (std::size_t i = 0; i < count; ++i) {
        Direction& d = directions[i];
        // Puts all azimuths on one side of the cut. With a cut at 0, points at 170 and -170
        // degrees come to 170 and 190, so the window is 20 degrees wide rather than 340.
        if (d.azimuth < cut)
            d.azimuth += static_cast<float>(2 * kPi);
        lowAzimuth = std::min(lowAzimuth, d.azimuth);
        highAzimuth = std::max(highAzimuth, d.azimuth);
        lowElevation = std::min(lowElevation, d.elevation);
        highElevation = std::max(highElevation, d.elevation);
        nearRange = std::min(nearRange, d.range);
        farRange = std::max(farRange, d.range);
    }

    PanelAxis azimuth, elevation;
    fitSquare(lowAzimuth, highAzimuth, lowElevation, highElevation, kPanelSize, azimuth, elevation);
    // Kept for drawMoving(), which has to map its points exactly as the cloud was mapped.
    azimuthAxis = azimuth;
    elevationAxis = elevation;
    azimuthCutAt = cut;
    sensorMapped = true;
    QRgb shades[kShades];
    for (int i = 0; i < kShades; ++i)
        shades[i] = rangeColour(static_cast<double>(i) / (kShades - 1));
    const double rangeSpan = static_cast<double>(farRange) - nearRange;
    // The farthest point comes out at 256 and is held to the last shade, 255, where it is used.
    // For ranges of 1000 to 3000 a point at 2000 gets shade 128. If all ranges are equal, the
    // factor 0 gives each point the nearest shade.
    const double shadeScale = rangeSpan > 0 ? kShades / rangeSpan : 0;
    // Azimuth grows to the left: measured from the right-hand end.
    const auto cellOf = [this, &azimuth, &elevation](std::size_t i) {
        const int column = kPanelSize - 1 - azimuth.pixel(directions[i].azimuth, kPanelSize);
        const int row = kPanelSize - 1 - elevation.pixel(directions[i].elevation, kPanelSize);
        return static_cast<std::size_t>(row) * kPanelSize + column;
    };
    forEachCell(count, sensorCells.data(), cellOf, [&](std::size_t i, SensorCell& best) {
        const Direction& d = directions[i];
        if (best.colour != 0 && d.range >= best.range)
            return;
        best.range = d.range;
        best.colour = shades[std::min(static_cast<int>((d.range - nearRange) * shadeScale), kShades - 1)];
    });

    window.any = true;
    window.lowAzimuth = lowAzimuth;
    window.highAzimuth = highAzimuth;
    window.lowElevation = lowElevation * 180 / kPi;
    window.highElevation = highElevation * 180 / kPi;
    window.nearRange = nearRange * las::kScale;
    window.farRange = farRange * las::kScale;
    return window;
}

// Marks the points on top of what is drawn, without comparing heights or ranges. It reads the axes
// that drawPlan() and drawSensorView() leave behind, so both must have finished.
void Picture::drawMoving(const PreviewSample& moving, uchar* pixels, std::size_t rowBytes)
{
    const auto put = [pixels, rowBytes](const QRect& panel, int column, int row) {
        uchar* pixel
            = pixels + static_cast<std::size_t>(panel.top() + row) * rowBytes + 3 * (panel.left() + column);
        pixel[0] = static_cast<uchar>(qRed(kMoving));
        pixel[1] = static_cast<uchar>(qGreen(kMoving));
        pixel[2] = static_cast<uchar>(qBlue(kMoving));
    };
    const auto pixelOf = [](const PanelAxis& axis, double value) { return axis.pixel(value, kPanelSize); };
    for (const PreviewPoint& p : moving) {
        // Points left out may lie beyond the extents of those written: at the panel's edge then.
        put(frame.planPanel, pixelOf(planX, p.x), kPanelSize - 1 - pixelOf(planY, p.y));
        // Without a direction in the cloud itself there are no axes for this panel.
        if (!sensorMapped || (p.x == 0 && p.y == 0 && p.z == 0))
            continue;
        const auto x = static_cast<float>(p.x), y = static_cast<float>(p.y), z = static_cast<float>(p.z);
        float azimuth = quickAtan2(y, x);
        // The same shift past the cut as for the cloud, or the point would land in another place
        // of the window.
        if (azimuth < azimuthCutAt)
            azimuth += static_cast<float>(2 * kPi);
        const float elevation = quickAtan2(z, std::sqrt(x * x + y * y));
        put(frame.sensorPanel, kPanelSize - 1 - pixelOf(azimuthAxis, azimuth),
            kPanelSize - 1 - pixelOf(elevationAxis, elevation));
    }
}

// One Picture draws one cloud: the cells are not cleared here, so points of an earlier call would
// show again.
void Picture::draw(const PreviewSample& sample, const QString& name, const PreviewSample* moving,
                   const QString& movingNote)
{
    const LasHeaderValues& values = sample.headerValues();
    const PointExtents& extents = values.extents;
    // An empty cloud skips the drawing of both panels and gets only labels and a caption.
    const bool empty = values.pointCount == 0 || extents.isEmpty() || sample.size() == 0;
    SensorWindow window;
    int planLit = 0, sensorLit = 0;
    if (!empty) {
        // The two panels are independent: each is drawn and painted on a
        // thread of its own, into its own columns of the canvas's rows.
        uchar* const pixels = canvas.bits();
        const auto rowBytes = static_cast<std::size_t>(canvas.bytesPerLine());
        std::thread plan([this, &sample, pixels, rowBytes, &planLit] {
            drawPlan(sample);
            planLit = paint(planCells, frame.planPanel, pixels, rowBytes);
        });
        window = drawSensorView(sample);
        sensorLit = paint(sensorCells, frame.sensorPanel, pixels, rowBytes);
        // planLit, the plan's cells and its axes belong to the other thread until this join.
        plan.join();
        // Rings around the pixels of a cloud too small to be seen, drawn
        // beneath them.
        if (planLit <= kFewPixels) {
            ring(planCells, frame.planPanel);
            paint(planCells, frame.planPanel, pixels, rowBytes);
        }
        if (window.any && sensorLit <= kFewPixels) {
            ring(sensorCells, frame.sensorPanel);
            paint(sensorCells, frame.sensorPanel, pixels, rowBytes);
        }
        // Comes last, so that neither the cloud nor the rings cover the marked points.
        if (moving)
            drawMoving(*moving, pixels, rowBytes);
    }

    texts.clear();
    const QFont font = pictureFont();
    const QFontMetrics metrics(font);
    // Each line's pieces are placed one after the other, so that they never
    // overlap; a piece beyond the panel's width is cut short.
    const auto place = [this, &metrics](const QRect& line, int& at, const QString& text, int width = -1) {
        // A negative width means that the text is measured and shortened to the room left;
        // otherwise that many pixels are set aside as they are. `at` moves on by the width used
        // plus a space of 6.
        const int room = std::max(0, line.right() + 1 - at);
        const QString shown = width < 0 ? metrics.elidedText(text, Qt::ElideRight, room) : text;
        const int used = std::min(room, width < 0 ? metrics.horizontalAdvance(shown) : width);
        texts.push_back(Label{shown, QRect(at, line.top(), used, line.height())});
        at += used + 6;
    };
    if (empty) {
        texts.push_back(Label{QStringLiteral("no points"), frame.planPanel});
        texts.push_back(Label{QStringLiteral("no points"), frame.sensorPanel});
    } else {
        // The lower limit of 1 matches the span fitSquare() takes when both are zero, so the label
        // gives the scale really drawn.
        const double span = std::max({static_cast<double>(extents.maxX) - extents.minX,
                                      static_cast<double>(extents.maxY) - extents.minY, 1.0});
        int at = frame.planPanel.left();
        const bool onePlace = extents.minX == extents.maxX && extents.minY == extents.maxY;
        place(lineRect(frame.planPanel, 0), at,
              onePlace ? QStringLiteral("every point at one place in x and y")
                       : QStringLiteral("one pixel is %1 units across")
                             .arg(QString::number(span * las::kScale / kPanelSize, 'g', 3)));
        at = frame.planPanel.left();
        place(lineRect(frame.planPanel, 1), at,
              QStringLiteral("%1 of %2 points drawn, in %3%4")
                  .arg(grouped(sample.size()), grouped(values.pointCount), pixelCount(planLit),
                       planLit <= kFewPixels ? QStringLiteral(", ringed") : QString()));
        if (window.any) {
            at = frame.sensorPanel.left();
            place(lineRect(frame.sensorPanel, 0), at,
                  azimuthRange(window.lowAzimuth, window.highAzimuth)
                      + QStringLiteral(", elevation %1 to %2")
                            .arg(angle(window.lowElevation), angle(window.highElevation)));
            // The range key: near, a bar of the shades, far.
            const QRect line = lineRect(frame.sensorPanel, 1);
            at = line.left();
            place(line, at,
                  QStringLiteral("in %1%2; range %3")
                      .arg(pixelCount(sensorLit), sensorLit <= kFewPixels ? QStringLiteral(", ringed") : QString(),
                           QString::number(window.nearRange, 'f', 2)));
            // Sets aside 80 pixels between the two numbers, takes the place for the bar, and
            // removes the label again because it has no text. The bar is 4 pixels lower at the top
            // and 4 higher at the bottom than the line, so 10 of its 18 rows are filled.
            place(line, at, QString(), 80);
            rangeBar = texts.back().rect.adjusted(0, 4, 0, -4);
            texts.pop_back();
            place(line, at, QString::number(window.farRange, 'f', 2));
        } else {
            at = frame.sensorPanel.left();
            place(lineRect(frame.sensorPanel, 0), at,
                  QStringLiteral("every point lies at the origin: no direction to show"));
        }
    }
    QString caption = captionText(values, name);
    if (moving)
        caption += QStringLiteral("; ") + movingNote + QStringLiteral(" (magenta)");
    int at = kMargin;
    // Only the label is shortened to fit; `caption` itself stays whole for the description below.
    place(QRect(kMargin, frame.planPanel.bottom() + 1 + kLabelHeight, frame.size.width() - 2 * kMargin,
                kCaptionHeight),
          at, caption);

    QPainter painter(&canvas);
    painter.setFont(font);
    painter.setPen(QColor(kText));
    for (const Label& label : texts) {
        // Of the labels of an empty cloud, the height tells the two that fill a panel, which are
        // centred, from the caption.
        const Qt::Alignment alignment
            = empty && label.rect.height() == kPanelSize ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter;
        painter.drawText(label.rect, alignment, label.text);
    }
    // Stays an invalid rectangle when no range was labelled, and no bar is drawn then.
    if (rangeBar.isValid()) {
        QLinearGradient gradient(rangeBar.topLeft(), rangeBar.topRight());
        for (const Stop& stop : kRangeStops)
            gradient.setColorAt(stop.at, QColor(rangeColour(stop.at)));
        painter.fillRect(rangeBar, gradient);
    }
    painter.end();
    // The texts travel with the image; PngWriter stores such texts as text chunks of the file.
    canvas.setText(QStringLiteral("Title"), name);
    canvas.setText(QStringLiteral("Description"), caption);
}

void Picture::release()
{
    // Swapping with an empty vector gives the memory back, which clear() would not do. The canvas
    // is kept, but draw() must not follow, as it needs the cells.
    std::vector<PlanCell>().swap(planCells);
    std::vector<SensorCell>().swap(sensorCells);
    std::vector<Direction>().swap(directions);
}

bool fontAvailable()
{
    // Without a font file Qt still answers with a font of its own, which has
    // no family and draws nothing, or boxes.
    return !QFontInfo(pictureFont()).family().isEmpty();
}

QString missingFontWarning()
{
    if (fontAvailable())
        return QString();
    return QStringLiteral("warning: no font can be loaded, so --preview draws its pictures without text "
                          "(the package fonts-dejavu-core has one)");
}

QString pathFor(const QString& target)
{
    // Without a slash lastIndexOf() gives -1, and the name starts at 0. "out/scan.las" becomes
    // "out/scan.png", whereas in "run.1/scan" the dot belongs to the folder, and the result is
    // "run.1/scan.png".
    const auto nameStart = target.lastIndexOf(QLatin1Char('/')) + 1;
    const auto dot = target.lastIndexOf(QLatin1Char('.'));
    // A dot that starts the file name (".las") begins a name, not an extension.
    if (dot > nameStart)
        return target.left(dot) + QStringLiteral(".png");
    return target + QStringLiteral(".png");
}

} // namespace preview
