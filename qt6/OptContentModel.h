#pragma once

#include <QAbstractItemModel>

#include "qt6/Export.h"

class OCGs;

namespace Veldrin {

class LinkOCGState;
class OptContentModelData;

// The document's optional-content groups (layers) as a tree of check-box
// rows, arranged as the configuration's Order array says. Checking a row
// switches its group on, so that the next render shows it.
class VELDRIN_QT6_EXPORT OptContentModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    OptContentModel(OCGs *optContent, QObject *parent);
    ~OptContentModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Carries out an optional-content state action.
    void applyLink(LinkOCGState *link);

private:
    OptContentModelData *d;
    friend class OptContentModelData;
};

}
