#pragma once

#include <QPageLayout>
#include <QSizeF>
#include <QString>

#include <functional>

class QPainter;
class QPaintDevice;
class QTextBlock;
class QTextDocument;

// Lays out HTML fragments (message bubbles) one below the other on pages of one size,
// in the plain print style. Fragments are gathered and laid out a batch at a time as one
// rich-text document, so the work grows with the number of fragments, never with the
// whole; each batch continues on the current page and is cut between lines where a page
// ends. Used by the PDF export and the printer.
class HtmlPageFlow {
public:
    // `newPage` is called before drawing goes on a further page: it makes the painter
    // draw there (it may throw).
    HtmlPageFlow(QPainter& painter, std::function<void()> newPage);

    // The page of the PDF export and the printer: A4 portrait with 15 mm margins.
    static QPageLayout pageLayout();

    // Starts at the top of a new document of pages of `page` size; `metrics` is the device
    // whose resolution the layout uses.
    void begin(QPaintDevice* metrics, const QSizeF& page);
    // Adds a fragment below the ones before.
    void add(const QString& html);
    // Draws what was added and not drawn yet; call before the painter ends.
    void flush();

private:
    // The end (in document coordinates) of the last line of `doc` that ends at or before
    // `limit`, or `from` when none ends after `from`. The search starts at `block`, which
    // is left at the block where it stopped (the next search starts there).
    static qreal lastLineEnd(const QTextDocument& doc, QTextBlock& block, qreal from, qreal limit);

    QPainter& m_painter;
    std::function<void()> m_newPage;
    QString m_styleSheet;
    QPaintDevice* m_metrics = nullptr;
    QSizeF m_page;
    qreal m_y = 0;  // where the next fragment goes on the current page
    QString m_pending;
    int m_pendingCount = 0;
};
