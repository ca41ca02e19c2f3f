#include "converter/AppImages.h"

#include <functional>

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
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 16.0, size / 16.0);
        draw(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void drawPdfPage(QPainter& p)
{
    QPainterPath page;
    page.moveTo(2.5, 0.5);
    page.lineTo(9.5, 0.5);
    page.lineTo(13.5, 4.5);
    page.lineTo(13.5, 15.5);
    page.lineTo(2.5, 15.5);
    page.closeSubpath();
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.drawLine(QPointF(9.5, 0.5), QPointF(9.5, 4.5));
    p.drawLine(QPointF(9.5, 4.5), QPointF(13.5, 4.5));
    // The red band that marks a PDF document.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 30, 30));
    p.drawRect(QRectF(0.5, 7, 10, 5));
}

void drawExportArrow(QPainter& p)
{
    QPainterPath arrow;
    arrow.moveTo(9, 9.5);
    arrow.lineTo(12, 9.5);
    arrow.lineTo(12, 7);
    arrow.lineTo(16, 11);
    arrow.lineTo(12, 15);
    arrow.lineTo(12, 12.5);
    arrow.lineTo(9, 12.5);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(20, 90, 20), 0.8));
    p.setBrush(QColor(40, 211, 0));
    p.drawPath(arrow);
}

void drawCircularArrows(QPainter& p)
{
    const QColor blue(30, 110, 200);
    p.setPen(QPen(blue, 2, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(2.5, 2.5, 11, 11);
    p.drawArc(ring, 30 * 16, 150 * 16);
    p.drawArc(ring, 210 * 16, 150 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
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
