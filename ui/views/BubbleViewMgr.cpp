#include "ui/views/BubbleViewMgr.h"

#include "core/html/MessageHtml.h"
#include "core/records/MsgMessage.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

namespace {

// Lets the page load the bubble resources and nothing else: no network, no local files.
class ResourceOnlyAccess : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override
    {
        const QString scheme = request.url().scheme().toLower();
        if (op == GetOperation && (scheme == QLatin1String("qrc") || scheme == QLatin1String("data")))
            return QNetworkAccessManager::createRequest(op, request, outgoingData);
        // A request without a URL fails at once with an error reply.
        return QNetworkAccessManager::createRequest(op, QNetworkRequest(QUrl()), nullptr);
    }
};

}  // namespace

BubbleViewMgr::BubbleViewMgr(QObject* parent) : QObject(parent) {}

BubbleViewMgr::~BubbleViewMgr() = default;

void BubbleViewMgr::setWebview(QWebView* view)
{
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    m_view = view;
    if (!view)
        return;
    QWebPage* page = view->page();
    page->setNetworkAccessManager(new ResourceOnlyAccess(page));
    page->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);  // and linkClicked goes nowhere
    QWebSettings* settings = page->settings();
    settings->setAttribute(QWebSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebSettings::PluginsEnabled, false);
    settings->setAttribute(QWebSettings::JavaEnabled, false);
    settings->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebSettings::AutoLoadImages, true);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAcceptDrops(false);
    connect(view, &QWebView::loadFinished, this, &BubbleViewMgr::onLoadFinished);
    showBubble(m_list);
}

void BubbleViewMgr::showBubble(const QList<_MsgMessage*>& list)
{
    m_list = list;
    m_pendingAnchor.clear();
    if (m_list.isEmpty()) {
        m_page = 0;
        if (m_view)
            m_view->setHtml(QString(), MessageHtml::resourceBaseUrl());
        return;
    }
    showPage(1);
}

void BubbleViewMgr::scrollToPos(int pos)
{
    if (pos < 0 || pos >= m_list.size() || !m_list.at(pos))
        return;
    const int page = pos / kPageSize + 1;
    m_pendingAnchor = QStringLiteral("sms_%1").arg(m_list.at(pos)->rowid);
    if (page != m_page) {
        showPage(page);  // scrolls once the page has loaded
        return;
    }
    if (m_view)
        m_view->page()->mainFrame()->scrollToAnchor(m_pendingAnchor);
}

void BubbleViewMgr::showPage(int page)
{
    m_page = page;
    if (!m_view)
        return;
    const int first = (page - 1) * kPageSize;
    m_view->setHtml(MessageHtml::page(m_list.mid(first, kPageSize), QString()), MessageHtml::resourceBaseUrl());
}

void BubbleViewMgr::onLoadFinished(bool)
{
    if (m_view && !m_pendingAnchor.isEmpty())
        m_view->page()->mainFrame()->scrollToAnchor(m_pendingAnchor);
}
