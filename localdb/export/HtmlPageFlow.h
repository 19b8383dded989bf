#pragma once

#include <QSizeF>
#include <QString>

#include <functional>

class QPainter;
class QPaintDevice;

// Lays out HTML fragments (message bubbles) one below the other on pages of one size,
// in the plain print style: each fragment is a small rich-text document of its own, so
// that the work grows with the number of fragments, never with the whole. A fragment
// that does not fit on the rest of the page starts a new page; one taller than a page is
// broken between its lines. Used by the PDF export and the printer.
class HtmlPageFlow {
public:
    // `newPage` is called before drawing goes on a further page: it makes the painter
    // draw there (it may throw). `metrics` is the device whose resolution the layout uses.
    HtmlPageFlow(QPainter& painter, std::function<void()> newPage);

    // Starts at the top of a new document of pages of `page` size on `metrics`.
    void begin(QPaintDevice* metrics, const QSizeF& page);
    void draw(const QString& html);

private:
    QPainter& m_painter;
    std::function<void()> m_newPage;
    QString m_styleSheet;
    QPaintDevice* m_metrics = nullptr;
    QSizeF m_page;
    qreal m_y = 0;  // where the next fragment goes on the current page
};
