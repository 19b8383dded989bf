#include "localdb/export/HtmlPageFlow.h"

#include "core/html/MessageHtml.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

HtmlPageFlow::HtmlPageFlow(QPainter& painter, std::function<void()> newPage)
    : m_painter(painter), m_newPage(std::move(newPage)),
      m_styleSheet(MessageHtml::resourceText(QStringLiteral("print.css")))
{
}

void HtmlPageFlow::begin(QPaintDevice* metrics, const QSizeF& page)
{
    m_metrics = metrics;
    m_page = page;
    m_y = 0;
}

void HtmlPageFlow::draw(const QString& html)
{
    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(m_metrics);
    doc.setDefaultStyleSheet(m_styleSheet);
    doc.setBaseUrl(MessageHtml::resourceBaseUrl());
    doc.setHtml(html);
    doc.setTextWidth(m_page.width());
    const qreal height = doc.size().height();
    if (m_y > 0 && m_y + height > m_page.height()) {
        m_newPage();
        m_y = 0;
    }
    if (height <= m_page.height()) {
        m_painter.save();
        m_painter.translate(0, m_y);
        doc.drawContents(&m_painter);
        m_painter.restore();
        m_y += height;
        return;
    }
    // Taller than a page: the document breaks its lines into pages of this size.
    doc.setPageSize(m_page);
    const int pages = doc.pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            m_newPage();
        m_painter.save();
        m_painter.translate(0, -i * m_page.height());
        doc.drawContents(&m_painter, QRectF(0, i * m_page.height(), m_page.width(), m_page.height()));
        m_painter.restore();
    }
    const QRectF last = doc.documentLayout()->blockBoundingRect(doc.lastBlock());
    m_y = last.bottom() - (pages - 1) * m_page.height();
}
