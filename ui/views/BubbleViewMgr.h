#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWebView;
struct _MsgMessage;

// Draws a list of messages as chat bubbles into a web view, 50 messages a page. The view
// runs no script or plug-in, loads nothing but the bubble resources and the pictures
// embedded in the page, and follows no link.
class BubbleViewMgr : public QObject {
    Q_OBJECT
public:
    static const int kPageSize = 50;

    explicit BubbleViewMgr(QObject* parent = nullptr);
    ~BubbleViewMgr() override;

    // The view to draw into; its settings are locked down here.
    void setWebview(QWebView* view);
    // Keeps `list` (borrowed records): an empty list gives a blank page, any other its
    // first page.
    void showBubble(const QList<_MsgMessage*>& list);
    // For 0 <= pos < the list's size: shows the page that holds position pos and scrolls
    // to its message's anchor "sms_<rowid>". Any other position does nothing.
    void scrollToPos(int pos);

    // The page shown (from 1), 0 for the blank page.
    int currentPage() const { return m_page; }

private slots:
    void onLoadFinished(bool ok);

private:
    void showPage(int page);

    QPointer<QWebView> m_view;
    QList<_MsgMessage*> m_list;
    int m_page = 0;
    QString m_pendingAnchor;
};
