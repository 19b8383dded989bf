#include "localdb/export/HtmlPageFlow.h"

#include "core/html/MessageHtml.h"

#include <QAbstractTextDocumentLayout>
#include <QPageSize>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// Fragments laid out together: one document's setup (its style sheet above all) is shared
// by this many.
const int kBatch = 200;

}  // namespace

HtmlPageFlow::HtmlPageFlow(QPainter& painter, std::function<void()> newPage)
    : m_painter(painter), m_newPage(std::move(newPage)),
      m_styleSheet(MessageHtml::resourceText(QStringLiteral("print.css")))
{
}

QPageLayout HtmlPageFlow::pageLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                       QPageLayout::Millimeter);
}

void HtmlPageFlow::begin(QPaintDevice* metrics, const QSizeF& page)
{
    m_metrics = metrics;
    m_page = page;
    m_y = 0;
    m_pending.clear();
    m_pendingCount = 0;
}

void HtmlPageFlow::add(const QString& html)
{
    m_pending += html;
    if (++m_pendingCount >= kBatch)
        flush();
}

qreal HtmlPageFlow::lastLineEnd(const QTextDocument& doc, QTextBlock& block, qreal from, qreal limit)
{
    qreal end = from;
    const QAbstractTextDocumentLayout* layout = doc.documentLayout();
    for (; block.isValid(); block = block.next()) {
        const QRectF box = layout->blockBoundingRect(block);
        if (box.bottom() <= from)
            continue;
        if (box.top() >= limit)
            break;
        const QTextLayout* lines = block.layout();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const qreal bottom = box.top() + lines->lineAt(i).rect().bottom();
            if (bottom > limit)
                return end;
            if (bottom > from)
                end = bottom;
        }
        if (box.bottom() <= limit)
            end = qMax(end, box.bottom());
    }
    return end;
}

void HtmlPageFlow::flush()
{
    if (m_pending.isEmpty())
        return;
    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(m_metrics);
    doc.setDefaultStyleSheet(m_styleSheet);
    doc.setBaseUrl(MessageHtml::resourceBaseUrl());
    // The width before the text: the text is laid out once, at that width.
    doc.setTextWidth(m_page.width());
    doc.setHtml(m_pending);
    // Each block keeps its shaped glyphs from layout to drawing instead of shaping again.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    m_pending.clear();
    m_pendingCount = 0;
    const qreal height = doc.size().height();
    qreal top = 0;  // what of the document is drawn
    QTextBlock block = doc.begin();
    while (height - top > 0.5) {
        qreal cut = top + (m_page.height() - m_y) >= height ? height
                                                             : lastLineEnd(doc, block, top, top + m_page.height() - m_y);
        if (cut <= top) {
            if (m_y > 0) {  // nothing more fits here
                m_newPage();
                m_y = 0;
                continue;
            }
            cut = top + m_page.height();  // one line taller than a page
        }
        m_painter.save();
        m_painter.translate(0, m_y - top);
        m_painter.setClipRect(QRectF(0, top, m_page.width(), cut - top));
        doc.drawContents(&m_painter, QRectF(0, top, m_page.width(), cut - top));
        m_painter.restore();
        m_y += cut - top;
        top = cut;
    }
}
