#pragma once

#include <QAbstractTableModel>
#include <QList>

struct _MsgMessage;

// The message list: one row per message of the list it was loaded with, in that order,
// with the columns "Date", "Flag", "Contact" and "Content". Cells are computed when a
// view asks for them, so loading a long list costs one reset. It never reorders its
// list: the window sorts and loads again.
class ItemModelSms : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColDate, ColFlag, ColContact, ColContent, ColumnCount };

    explicit ItemModelSms(QObject* parent = nullptr);

    // Resets the model onto `list` (borrowed records) and keeps it.
    void loadSMS(const QList<_MsgMessage*>& list);
    // The kept list, in row order.
    const QList<_MsgMessage*>& messageList() const { return m_list; }
    // The column-0 index of row `pos`; invalid outside the list.
    QModelIndex indexOfPos(int pos) const;
    // The message of a row's index (any column); null for an invalid index.
    _MsgMessage* messageAt(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Does nothing: the order is the window's.
    void sort(int column, Qt::SortOrder order) override;

private:
    QList<_MsgMessage*> m_list;
};
