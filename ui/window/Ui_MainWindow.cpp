#include "ui/window/Ui_MainWindow.h"

#include "core/widgets/MyTreeView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebView>

namespace {

QVBoxLayout* tightColumn(QWidget* owner, const char* name)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// A search field and its button in a row of their own.
QWidget* searchRow(QWidget* parent, const char* rowName, const char* layoutName, const char* fieldName,
                   const char* buttonName, QHBoxLayout** layout, QLineEdit** field, QToolButton** button)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QLatin1String(rowName));
    *layout = new QHBoxLayout(row);
    (*layout)->setObjectName(QLatin1String(layoutName));
    (*layout)->setSpacing(0);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    *field = new QLineEdit(row);
    (*field)->setObjectName(QLatin1String(fieldName));
    (*layout)->addWidget(*field);
    *button = new QToolButton(row);
    (*button)->setObjectName(QLatin1String(buttonName));
    (*button)->setIcon(QIcon(QStringLiteral(":/res/search.png")));
    (*layout)->addWidget(*button);
    return row;
}

}  // namespace

void Ui_MainWindow::setupUi(QMainWindow* window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(1000, 680);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    verticalLayout_4 = tightColumn(centralWidget, "verticalLayout_4");
    splitter = new QSplitter(Qt::Horizontal, centralWidget);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setHandleWidth(1);
    splitter->setChildrenCollapsible(false);

    // Pane 1: contact search and the source tree.
    widget_5 = new QWidget(splitter);
    widget_5->setObjectName(QStringLiteral("widget_5"));
    widget_5->setFocusPolicy(Qt::WheelFocus);
    verticalLayout_3 = tightColumn(widget_5, "verticalLayout_3");
    widget_4 = searchRow(widget_5, "widget_4", "horizontalLayout_2", "txtHandleKeyword", "btnSearchHandle",
                         &horizontalLayout_2, &txtHandleKeyword, &btnSearchHandle);
    verticalLayout_3->addWidget(widget_4);
    treeViewDS = new MyTreeView(widget_5);
    treeViewDS->setObjectName(QStringLiteral("treeViewDS"));
    treeViewDS->setFrameShadow(QFrame::Sunken);
    treeViewDS->setLineWidth(1);
    treeViewDS->setStyleSheet(QString());
    treeViewDS->header()->setVisible(false);
    verticalLayout_3->addWidget(treeViewDS);
    splitter->addWidget(widget_5);

    // Pane 2: message search, the message list and its count.
    widget = new QWidget(splitter);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setFocusPolicy(Qt::WheelFocus);
    verticalLayout = tightColumn(widget, "verticalLayout");
    widget_3 = searchRow(widget, "widget_3", "horizontalLayout", "txtSMSKeyword", "btnSearchSMS", &horizontalLayout,
                         &txtSMSKeyword, &btnSearchSMS);
    verticalLayout->addWidget(widget_3);
    treeViewSMS = new MyTreeView(widget);
    treeViewSMS->setObjectName(QStringLiteral("treeViewSMS"));
    treeViewSMS->setProperty("showDropIndicator", QVariant(false));
    treeViewSMS->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeViewSMS->setIndentation(5);
    treeViewSMS->setItemsExpandable(false);
    treeViewSMS->setSortingEnabled(true);
    treeViewSMS->setStyleSheet(QString());
    verticalLayout->addWidget(treeViewSMS);
    lbSMSCount = new QLabel(widget);
    lbSMSCount->setObjectName(QStringLiteral("lbSMSCount"));
    lbSMSCount->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lbSMSCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    verticalLayout->addWidget(lbSMSCount);
    splitter->addWidget(widget);

    // Pane 3: the conversation's title and the conversation view.
    widget_2 = new QWidget(splitter);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    widget_2->setFocusPolicy(Qt::WheelFocus);
    widget_2->setStyleSheet(QString());
    verticalLayout_2 = tightColumn(widget_2, "verticalLayout_2");
    lbConversation = new QWidget(widget_2);
    lbConversation->setObjectName(QStringLiteral("lbConversation"));
    lbConversation->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout_4 = new QHBoxLayout(lbConversation);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setContentsMargins(10, 0, 10, 0);
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_4->addItem(horizontalSpacer);
    lbChatName = new QLabel(lbConversation);
    lbChatName->setObjectName(QStringLiteral("lbChatName"));
    lbChatName->setMaximumHeight(30);
    lbChatName->setScaledContents(true);
    lbChatName->setWordWrap(false);
    horizontalLayout_4->addWidget(lbChatName);
    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_4->addItem(horizontalSpacer_2);
    verticalLayout_2->addWidget(lbConversation);
    webViewSMS = new QWebView(widget_2);
    webViewSMS->setObjectName(QStringLiteral("webViewSMS"));
    webViewSMS->setContextMenuPolicy(Qt::NoContextMenu);
    webViewSMS->setAcceptDrops(false);
    webViewSMS->setStyleSheet(QString());
    webViewSMS->setUrl(QUrl(QStringLiteral("about:blank")));
    verticalLayout_2->addWidget(webViewSMS);
    splitter->addWidget(widget_2);

    verticalLayout_4->addWidget(splitter);
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuBar->setGeometry(QRect(0, 0, 1000, 21));
    window->setMenuBar(menuBar);
    mainToolBar = new QToolBar(window);
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    mainToolBar->setMovable(false);
    mainToolBar->setFloatable(false);
    mainToolBar->setIconSize(QSize(52, 52));
    window->addToolBar(Qt::TopToolBarArea, mainToolBar);
    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);

    retranslateUi(window);
    QMetaObject::connectSlotsByName(window);
}

void Ui_MainWindow::retranslateUi(QMainWindow* window)
{
    window->setWindowTitle(QCoreApplication::translate("MainWindow", "MainWindow"));
    btnSearchHandle->setText(QStringLiteral("..."));
    btnSearchSMS->setText(QStringLiteral("..."));
    lbSMSCount->setText(QCoreApplication::translate("MainWindow", "Messages: 0"));
}
