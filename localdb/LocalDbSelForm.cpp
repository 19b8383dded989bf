#include "localdb/LocalDbSelForm.h"

#include "core/widgets/StyleSheet.h"
#include "core/widgets/Tips.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LocalDbSelForm::LocalDbSelForm(QStringList names, QString name, QWidget* parent)
    : QDialog(parent), cbDbName(new QComboBox(this))
{
    setWindowTitle(tr("Local Database"));
    setStyleSheet(getStyleSheet());
    cbDbName->setObjectName(QStringLiteral("cbDbName"));
    cbDbName->setEditable(true);
    cbDbName->setInsertPolicy(QComboBox::NoInsert);
    cbDbName->addItems(names);
    cbDbName->setCurrentIndex(-1);
    cbDbName->setEditText(name);
    cbDbName->setMinimumWidth(300);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &LocalDbSelForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &LocalDbSelForm::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Select one Database or enter a new Database name:"), this));
    layout->addWidget(cbDbName);
    layout->addWidget(buttons);
}

QString LocalDbSelForm::refusal(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return tr("Select one Database or enter a new Database name");
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    bool onlyDots = true;
    for (const QChar c : trimmed) {
        if (forbidden.contains(c) || c.category() == QChar::Other_Control)
            return tr("IDS_INVALID_LOCALDB_NAME");
        onlyDots = onlyDots && c == QLatin1Char('.');
    }
    return onlyDots ? tr("IDS_INVALID_LOCALDB_NAME") : QString();
}

void LocalDbSelForm::accept()
{
    const QString why = refusal(cbDbName->currentText());
    if (!why.isEmpty()) {
        Tips::warning(why);
        return;
    }
    QDialog::accept();
}

QString LocalDbSelForm::execGetDbName()
{
    if (exec() != QDialog::Accepted)
        return QString();
    return cbDbName->currentText().trimmed();
}
