#pragma once

class MyTreeView;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenuBar;
class QSpacerItem;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class QWebView;
class QWidget;

// The widget tree of the main window: the source tree, the message list with its count,
// the conversation view with its title, the two search fields, menu bar, tool bar and
// status bar. Each pointer is named as its widget's object name.
class Ui_MainWindow {
public:
    QWidget* centralWidget;
    QVBoxLayout* verticalLayout_4;
    QSplitter* splitter;
    QWidget* widget_5;
    QVBoxLayout* verticalLayout_3;
    QWidget* widget_4;
    QHBoxLayout* horizontalLayout_2;
    QLineEdit* txtHandleKeyword;
    QToolButton* btnSearchHandle;
    MyTreeView* treeViewDS;
    QWidget* widget;
    QVBoxLayout* verticalLayout;
    QWidget* widget_3;
    QHBoxLayout* horizontalLayout;
    QLineEdit* txtSMSKeyword;
    QToolButton* btnSearchSMS;
    MyTreeView* treeViewSMS;
    QLabel* lbSMSCount;
    QWidget* widget_2;
    QVBoxLayout* verticalLayout_2;
    QWidget* lbConversation;
    QHBoxLayout* horizontalLayout_4;
    QSpacerItem* horizontalSpacer;
    QLabel* lbChatName;
    QSpacerItem* horizontalSpacer_2;
    QWebView* webViewSMS;
    QMenuBar* menuBar;
    QToolBar* mainToolBar;
    QStatusBar* statusBar;

    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);
};
