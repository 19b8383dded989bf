#include "ui/dialogs/DataSourceSelForm.h"

#include "core/widgets/Tips.h"

#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

DataSourceSelForm::_SelItem::_SelItem(const QString& icon, const QString& text, void* data)
    : icon(icon), text(text), data(data)
{
}

DataSourceSelForm::DataSourceSelForm(QWidget* parent)
    : FramelessDlg(parent)
{
    setObjectName(QStringLiteral("DataSourceSelForm"));
    setWindowTitle(tr("Please select a Device."));
    setModal(true);
    resize(380, 300);

    lbTitle = new QLabel(windowTitle(), this);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    lbLabel = new QLabel(this);
    lbLabel->setObjectName(QStringLiteral("lbLabel"));
    lbLabel->setWordWrap(true);
    listItems = new QListWidget(this);
    listItems->setObjectName(QStringLiteral("listItems"));
    listItems->setIconSize(QSize(32, 32));
    listItems->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTitle);
    layout->addWidget(lbLabel);
    layout->addWidget(listItems, 1);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &DataSourceSelForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DataSourceSelForm::reject);
    connect(listItems, &QListWidget::itemDoubleClicked, this, &DataSourceSelForm::accept);
}

void* DataSourceSelForm::execSel(const QString& label, const QList<_SelItem>& items)
{
    m_items = items;
    lbLabel->setText(label);
    listItems->clear();
    for (const _SelItem& item : items)
        listItems->addItem(new QListWidgetItem(QIcon(item.icon), item.text));
    if (items.size() == 1)
        listItems->setCurrentRow(0);
    if (exec() != QDialog::Accepted)
        return nullptr;
    const int row = listItems->currentRow();
    return row >= 0 && row < m_items.size() ? m_items.at(row).data : nullptr;
}

void DataSourceSelForm::accept()
{
    if (listItems->selectedItems().isEmpty()) {
        Tips::warning(tr("Please select a Device."));
        return;
    }
    QDialog::accept();
}
