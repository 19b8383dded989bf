#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;

// The modal chooser of a local database: an editable list of the existing names whose
// edit text starts as the proposed name. OK with a name that cannot be a database
// folder shows why and keeps the dialog open.
class LocalDbSelForm : public QDialog {
    Q_OBJECT
public:
    LocalDbSelForm(QStringList names, QString name, QWidget* parent);

    // Runs the dialog; the chosen or typed name, trimmed, or an empty text when cancelled.
    QString execGetDbName();

    // Why `name` (trimmed) cannot name a database folder, or an empty text when it can:
    // it is empty, holds \ / : * ? " < > | or a control character (tab, line break), or
    // is made only of dots ("." and ".." are no folder of their own).
    static QString refusal(const QString& name);

    void accept() override;

private:
    QComboBox* cbDbName;
};
