/*
 * Paints the converter's icons with QPainter at run time. drawIcon renders one drawing routine
 * into 16, 32 and 48 pixel pixmaps of a single QIcon, and each public icon picks its routines:
 * page plus arrow for export, circular arrows for updates. imageList returns them export first,
 * updates second.
 */
#include "converter/AppImages.h"

#include <functional>
#include <initializer_list>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace papyra::converter {

namespace {

// Draws on a 16 x 16 grid at every size, so one routine serves 96 dpi and
// high-density screens.
QIcon drawIcon(const std::function<void(QPainter&)>& draw)
{
    QIcon icon;
    // Each size is its own pixmap, so Qt can pick the one nearest the size asked for.
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        // The transparent fill keeps everything outside the shapes see-through.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Scaling by size / 16 lets routines use 16-unit coordinates; at 48 pixels one unit is 3
        // pixels.
        painter.scale(size / 16.0, size / 16.0);
        draw(painter);
        // Painting ends before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A closed outline through points, stroked with pen and filled with brush.
void drawOutline(QPainter& p, std::initializer_list<QPointF> points, const QPen& pen, const QBrush& brush)
{
    QPainterPath outline;
    outline.addPolygon(QPolygonF(points));
    outline.closeSubpath();
    p.setPen(pen);
    p.setBrush(brush);
    p.drawPath(outline);
}

void drawPdfPage(QPainter& p)
{
    // Half-unit coordinates put the 1-unit pen on pixel centres at 16 pixels, keeping edges sharp;
    // the cut top-right corner and the next two lines form the folded edge.
    drawOutline(p, {{2.5, 0.5}, {9.5, 0.5}, {13.5, 4.5}, {13.5, 15.5}, {2.5, 15.5}}, QPen(QColor(90, 90, 90), 1), Qt::white);
    p.drawLine(QPointF(9.5, 0.5), QPointF(9.5, 4.5));
    p.drawLine(QPointF(9.5, 4.5), QPointF(13.5, 4.5));
    // The red band that marks a PDF document.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 30, 30));
    // Drawn after the page so it lies on top, starting left of the page edge at 0.5.
    p.drawRect(QRectF(0.5, 7, 10, 5));
}

void drawExportArrow(QPainter& p)
{
    drawOutline(p, {{9, 9.5}, {12, 9.5}, {12, 7}, {16, 11}, {12, 15}, {12, 12.5}, {9, 12.5}}, QPen(QColor(20, 90, 20), 0.8),
                QColor(40, 211, 0));
}

void drawCircularArrows(QPainter& p)
{
    const QColor blue(30, 110, 200);
    p.setPen(QPen(blue, 2, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(2.5, 2.5, 11, 11);
    // Angles are in sixteenths of a degree: each arc runs 150 degrees from 30 and from 210,
    // leaving two 30-degree gaps for the arrowheads.
    p.drawArc(ring, 30 * 16, 150 * 16);
    p.drawArc(ring, 210 * 16, 150 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    // Triangles at the top right and the lower left form the two arrowheads.
    p.drawPolygon(QPolygonF({QPointF(10.5, 0.5), QPointF(15.5, 3.5), QPointF(10.5, 6.5)}));
    p.drawPolygon(QPolygonF({QPointF(5.5, 9.5), QPointF(0.5, 12.5), QPointF(5.5, 15.5)}));
}

} // namespace

QList<QIcon> AppImages::imageList()
{
    return {exportToPdf(), automaticUpdates()};
}

QIcon AppImages::exportToPdf()
{
    return drawIcon([](QPainter& p) {
        drawPdfPage(p);
        drawExportArrow(p);
    });
}

QIcon AppImages::automaticUpdates()
{
    return drawIcon(drawCircularArrows);
}

} // namespace papyra::converter
