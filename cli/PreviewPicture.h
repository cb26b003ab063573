#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

class PreviewSample;

// A picture of a converted cloud from a sample of its records: two square
// panels side by side and a caption line beneath them.
//
// The plan view looks down the z axis, x to the right and y up. Its square
// holds the larger of the cloud's x and y extents; the smaller one is
// centred. Each pixel shows the colour of its highest point; of points at
// the same height, the one whose record comes first.
//
// The sensor's view shows azimuth atan2(y, x) against elevation
// atan2(z, hypot(x, y)), growing to the left and up, as the scene appears
// from the origin. Its square holds the larger of the two angular spans of
// the sample, the smaller one centred. The azimuths are cut at the widest gap
// between them, or behind the sensor (at ±180°) when they go all round (no
// gap of 10° or more). Each pixel shows the range of its nearest point, light
// when near and dark when far; points at the origin have no direction and are
// left out. The azimuths are given from the right-hand end to the left-hand
// one, "through 180°" when they cross it.
//
// Empty pixels keep the background colour. A panel with no more than 16
// pixels drawn has a ring around each, so that it can be seen. Two lines of
// text beneath each panel give the scale and the points drawn, and the
// window and the ranges. Text needs a QGuiApplication.
namespace preview {

constexpr int kPanelSize = 512;
constexpr QRgb kBackground = 0xff18181c;
// The rings around a cloud of a few pixels; no point has this colour.
constexpr QRgb kMarker = 0xffffffff;
// The points of moving objects; neither the colour ramp nor the range shades have it.
constexpr QRgb kMoving = 0xffff40ff;

// Where a panel puts a value on one of its axes: pixel = floor((value - low)
// x scale + offset), so that [low, low + span] fills the panel and a smaller
// span sits centred; a value beyond the panel is put at its edge.
struct PanelAxis {
    double low = 0;
    double scale = 1;
    double offset = 0;

    int pixel(double value, int size) const
    {
        const double at = std::floor((value - low) * scale + offset);
        return static_cast<int>(std::clamp(at, 0.0, static_cast<double>(size - 1)));
    }
};

struct Layout {
    QSize size;
    QRect planPanel;
    QRect sensorPanel;
};

Layout layout();

class Picture {
public:
    // Allocates the picture and draws what does not depend on the cloud, so
    // that this may be done while the conversion runs.
    Picture();

    // Draws the cloud of a finished run's sample; `name` is the file name
    // for the caption. Called once: the panels' buffers start empty. With a
    // sample of the points --moving withheld or left out, those are drawn
    // over the cloud in kMoving, and `movingNote` ends the caption.
    void draw(const PreviewSample& sample, const QString& name, const PreviewSample* moving = nullptr,
              const QString& movingNote = {});

    // Gives back the memory of the panels' cells and of the points'
    // directions, once the picture has been drawn: the image stays.
    void release();

    // The image, with the caption as its "Description" text.
    const QImage& image() const { return canvas; }

    // A text of the picture where draw() put it; the panels' labels, then the caption.
    struct Label {
        QString text;
        QRect rect;
    };
    const std::vector<Label>& labels() const { return texts; }
    // Where the range key's bar of shades is; not valid when there is none.
    QRect rangeKey() const { return rangeBar; }

private:
    struct Direction {
        float azimuth;
        float elevation;
        float range;
    };
    struct SensorWindow;
    // The pixels of a panel as its points are drawn; colour 0 while empty.
    struct PlanCell {
        std::int32_t height = 0;
        QRgb colour = 0;
    };
    struct SensorCell {
        float range = 0;
        QRgb colour = 0;
    };

    void drawPlan(const PreviewSample& sample);
    SensorWindow drawSensorView(const PreviewSample& sample);
    // Paints the moving points where drawPlan and drawSensorView put points.
    void drawMoving(const PreviewSample& moving, uchar* pixels, std::size_t rowBytes);
    // Paints the pixels of `cells` into `panel` of the canvas whose rows
    // start `rowBytes` apart at `pixels`.
    // Returns the number of pixels painted.
    template <typename Cell>
    int paint(const std::vector<Cell>& cells, const QRect& panel, uchar* pixels, std::size_t rowBytes) const;
    template <typename Cell> void ring(const std::vector<Cell>& cells, const QRect& panel);

    Layout frame;
    QImage canvas;
    std::vector<PlanCell> planCells;
    std::vector<SensorCell> sensorCells;
    std::vector<Direction> directions;
    std::vector<Label> texts;
    QRect rangeBar;
    // How drawPlan and drawSensorView put a point.
    PanelAxis planX, planY, azimuthAxis, elevationAxis;
    float azimuthCutAt = 0;
    bool sensorMapped = false;
};

// Whether the picture's text has a font to be drawn with; needs a
// QGuiApplication. Without one the picture is drawn all the same, with no text.
bool fontAvailable();

// The warning for a run whose picture would have no text, or an empty string.
QString missingFontWarning();

// The picture's path for a target: its file name's extension replaced by
// ".png", or ".png" appended when it has none.
QString pathFor(const QString& target);

} // namespace preview
