#include "ui/models/ItemModelSms.h"

#include "core/html/MessageHtml.h"
#include "core/records/MsgMessage.h"

#include <QBrush>
#include <QIcon>

ItemModelSms::ItemModelSms(QObject* parent) : QAbstractTableModel(parent) {}

void ItemModelSms::loadSMS(const QList<_MsgMessage*>& list)
{
    beginResetModel();
    m_list = list;
    endResetModel();
}

QModelIndex ItemModelSms::indexOfPos(int pos) const
{
    return index(pos, ColDate);
}

_MsgMessage* ItemModelSms::messageAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || index.row() >= m_list.size())
        return nullptr;
    return m_list.at(index.row());
}

int ItemModelSms::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_list.size();
}

int ItemModelSms::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QModelIndex ItemModelSms::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= m_list.size() || column < 0 || column >= ColumnCount)
        return QModelIndex();
    return createIndex(row, column, column == ColDate ? m_list.at(row) : nullptr);
}

QVariant ItemModelSms::data(const QModelIndex& index, int role) const
{
    const _MsgMessage* msg = messageAt(index);
    if (!msg)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColDate: return MessageHtml::timeText(msg->date);
        case ColContact: return msg->contactInfo();
        case ColContent: return msg->summary();
        default: return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() == ColFlag)
            return QIcon(msg->is_from_me ? QStringLiteral(":/res/flag_sent.png") : QStringLiteral(":/res/flag_received.png"));
        return QVariant();
    case Qt::ToolTipRole:
        if (index.column() == ColFlag)
            return msg->is_from_me ? tr("Sent") : tr("Received");
        return QVariant();
    case Qt::ForegroundRole:
        if (msg->recycled == 1)
            return QBrush(Qt::red);
        return QVariant();
    default: return QVariant();
    }
}

QVariant ItemModelSms::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ColDate: return tr("Date");
    case ColFlag: return tr("Flag");
    case ColContact: return tr("Contact");
    case ColContent: return tr("Content");
    default: return QVariant();
    }
}

void ItemModelSms::sort(int, Qt::SortOrder) {}
