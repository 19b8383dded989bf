#include "ui/dialogs/FramelessDlg.h"

#include "core/widgets/StyleSheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>

FramelessDlg::FramelessDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), movable(this)
{
    setStyleSheet(getStyleSheet());
}

FramelessDlg::FootRow FramelessDlg::footRow(QWidget* dialog, const QString& okText, const QString& okName)
{
    FootRow row;
    row.widget = new QWidget(dialog);
    row.widget->setObjectName(QStringLiteral("widget"));
    auto* horizontalLayout = new QHBoxLayout(row.widget);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row.ok = new QPushButton(okText, row.widget);
    row.ok->setObjectName(okName);
    row.cancel = new QPushButton(QStringLiteral("Cancel"), row.widget);
    row.cancel->setObjectName(QStringLiteral("btnCancel"));
    horizontalLayout->addWidget(row.ok);
    horizontalLayout->addWidget(row.cancel);
    return row;
}
