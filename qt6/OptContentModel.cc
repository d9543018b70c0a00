/*
 * Builds a tree of nodes from the optional-content configuration and serves it to Qt views as
 * check-box rows. Each group first gets a node keyed by object number; the Order array then hangs
 * the nodes under a hidden root, and the radio-button arrays tie together nodes that exclude one
 * another. A change enters through setData() or applyLink() and runs through
 * OptContentNode::setState(), which updates children, radio peers and the core groups and gathers
 * the touched nodes in a set. announce() reports that set to the views once the whole change is
 * done.
 */
#include "qt6/OptContentModel.h"

#include <algorithm>
#include <set>

#include <QList>
#include <QMap>
#include <QtDebug>

#include "document/OptionalContent.h"
#include "qt6/Conversions.h"
#include "qt6/LinkPrivate.h"
#include "syntax/Array.h"

namespace Veldrin {

namespace {

class OptContentRadioGroup;

// One row of the model: a group, a label (state 2) or the invisible root.
class OptContentNode
{
public:
    // Borrowed from the OCGs object, which must therefore outlive the model; null for labels and
    // for the root.
    OptionalContentGroup *group = nullptr;
    QString name;
    // 0 is on and 1 is off, the reverse of a truth value. This is the state in force, which a
    // switched-off parent makes 1.
    int state = 0;
    // The row's own choice, which data() shows. It survives while a parent is off, so that
    // switching the parent on can bring it back.
    int stateBackup = 0;
    QList<OptContentNode *> children;
    OptContentNode *parent = nullptr;
    QList<OptContentRadioGroup *> radioGroups;
    bool enabled = true;

    void setState(int newState, bool obeyRadioGroups, std::set<OptContentNode *> *changed);
    void collectDescendants(std::set<OptContentNode *> *changed) const
    {
        for (OptContentNode *child : children) {
            changed->insert(child);
            child->collectDescendants(changed);
        }
    }
};

class OptContentRadioGroup
{
public:
    QList<OptContentNode *> items;

    void setItemOn(OptContentNode *node, std::set<OptContentNode *> *changed)
    {
        for (OptContentNode *item : items) {
            if (item != node) {
                item->setState(1, false, changed);
            }
        }
    }
};

// Take a group that is on, with children A on and B off. Switching it off gives A state 1 but
// backup 0, and leaves B alone. Switching it on again passes each child its backup, so A returns
// to 0 and B stays 1.
void OptContentNode::setState(int newState, bool obeyRadioGroups, std::set<OptContentNode *> *changed)
{
    if (newState == state) {
        return;
    }
    state = stateBackup = newState;
    changed->insert(this);
    for (OptContentNode *child : children) {
        // The child's setState() overwrites stateBackup with the forced value, so it is saved here
        // and put back afterwards.
        const int backup = child->stateBackup;
        child->setState(newState == 0 ? backup : 1, true, changed);
        child->stateBackup = backup;
        child->enabled = newState == 0;
    }
    if (group) {
        if (newState == 1) {
            group->setState(OptionalContentGroup::groupOff);
        } else if (newState == 0) {
            group->setState(OptionalContentGroup::groupOn);
            // Only switching on touches the radio peers; switching a group off does not switch
            // another one on.
            if (obeyRadioGroups) {
                for (OptContentRadioGroup *radio : radioGroups) {
                    radio->setItemOn(this, changed);
                }
            }
        }
    }
}

}

class OptContentModelData
{
public:
    OptContentModelData(OptContentModel *modelA, OCGs *optContent);
    ~OptContentModelData()
    {
        // Nodes do not own their children, so each is deleted once through these lists, whether or
        // not it was placed in the tree.
        qDeleteAll(nodesByRef);
        qDeleteAll(headerNodes);
        qDeleteAll(radioGroups);
        delete rootNode;
    }

    void parseOrderArray(OptContentNode *parent, Array *array, int depth);
    void parseRBGroupsArray(Array *array);
    OptContentNode *nodeFor(int objNum) const { return nodesByRef.value(QString::number(objNum), nullptr); }
    OptContentNode *nodeOf(const QModelIndex &index) const
    {
        return index.isValid() ? static_cast<OptContentNode *>(index.internalPointer()) : rootNode;
    }
    QModelIndex indexOf(OptContentNode *node) const
    {
        if (!node->parent) {
            return QModelIndex();
        }
        return model->createIndex(static_cast<int>(node->parent->children.indexOf(node)), 0, node);
    }
    void announce(const std::set<OptContentNode *> &changed);

    static void attach(OptContentNode *parent, OptContentNode *child)
    {
        // A group placed twice (even inside itself) keeps its first place,
        // so the tree stays a tree.
        if (child->parent || child == parent) {
            return;
        }
        // Looks for child among the ancestors of parent. A loop in the tree would send setState()
        // and collectDescendants() into endless recursion.
        for (OptContentNode *up = parent; up; up = up->parent) {
            if (up == child) {
                return;
            }
        }
        parent->children.append(child);
        child->parent = parent;
    }

    OptContentModel *model;
    QMap<QString, OptContentNode *> nodesByRef;
    QList<OptContentNode *> headerNodes;
    QList<OptContentRadioGroup *> radioGroups;
    OptContentNode *rootNode;
};

OptContentModelData::OptContentModelData(OptContentModel *modelA, OCGs *optContent) : model(modelA), rootNode(new OptContentNode)
{
    if (!optContent) {
        return;
    }
    for (const auto &[ref, group] : optContent->getOCGs()) {
        auto *node = new OptContentNode;
        node->group = group.get();
        node->name = UnicodeParsedString(group->getName());
        node->state = node->stateBackup = group->getState() == OptionalContentGroup::groupOn ? 0 : 1;
        // The key leaves out the generation, so two refs with the same number share it; the later
        // node wins and the earlier one is freed here.
        delete nodesByRef.value(QString::number(ref.num), nullptr);
        nodesByRef.insert(QString::number(ref.num), node);
    }
    const Object &order = optContent->getOrder();
    if (order.isArray() && order.arrayGetLength() > 0) {
        parseOrderArray(rootNode, order.getArray(), 0);
    } else {
        // Without an Order array the groups become top-level rows, sorted by the text of their
        // number: 10 comes before 9.
        for (OptContentNode *node : std::as_const(nodesByRef)) {
            attach(rootNode, node);
        }
    }
    const Object &rb = optContent->getRBGroups();
    if (rb.isArray() && rb.arrayGetLength() > 0) {
        parseRBGroupsArray(rb.getArray());
    }
}

// Entries go under current, but a nested array goes under last, the entry before it. So [(L) A [B]
// C] puts label L under parent, A and C under L, and B under A.
void OptContentModelData::parseOrderArray(OptContentNode *parent, Array *array, int depth)
{
    // An array can hold a reference to itself; the limit ends such a recursion after levels 0 to
    // 32.
    if (depth > 32) {
        return;
    }
    OptContentNode *current = parent;
    OptContentNode *last = parent;
    for (int i = 0; i < array->getLength(); ++i) {
        const Object &raw = array->getNF(i);
        Object element = array->get(i);
        if (element.isString()) {
            auto *label = new OptContentNode;
            label->name = UnicodeParsedString(element.getString());
            label->state = label->stateBackup = 2;
            headerNodes.append(label);
            attach(current, label);
            last = current = label;
        } else if (element.isArray() && element.arrayGetLength() > 0) {
            parseOrderArray(last, element.getArray(), depth + 1);
        } else if (element.isDict() && raw.isRef()) {
            OptContentNode *node = nodeFor(raw.getRefNum());
            if (node) {
                attach(current, node);
                // Set even if attach() refused a repeated group, so a nested array that follows
                // goes under the place the group already has.
                last = node;
            } else {
                qDebug() << "could not find group for object" << raw.getRefNum();
            }
        } else if (!element.isDict()) {
            qDebug() << "something unexpected";
        }
    }
}

// Each inner array becomes one set of mutually exclusive groups. Entries that are not references
// or have no node are left out, but an element that is not an array ends the parsing, and the sets
// read so far are kept.
void OptContentModelData::parseRBGroupsArray(Array *array)
{
    for (int i = 0; i < array->getLength(); ++i) {
        Object element = array->get(i);
        if (!element.isArray()) {
            qDebug() << "expected inner array, got:" << static_cast<int>(element.getType());
            return;
        }
        auto *radio = new OptContentRadioGroup;
        Array *items = element.getArray();
        for (int j = 0; j < items->getLength(); ++j) {
            const Object &item = items->getNF(j);
            if (!item.isRef()) {
                qDebug() << "expected ref, but got:" << static_cast<int>(item.getType());
                continue;
            }
            if (OptContentNode *node = nodeFor(item.getRefNum())) {
                radio->items.append(node);
            }
        }
        for (OptContentNode *node : std::as_const(radio->items)) {
            node->radioGroups.append(radio);
        }
        radioGroups.append(radio);
    }
}

void OptContentModelData::announce(const std::set<OptContentNode *> &changed)
{
    QList<QModelIndex> indexes;
    for (OptContentNode *node : changed) {
        indexes.append(indexOf(node));
    }
    // The set runs in order of address, which can differ between runs. QModelIndex compares by row
    // first, so lower rows are reported first.
    std::stable_sort(indexes.begin(), indexes.end());
    for (const QModelIndex &index : std::as_const(indexes)) {
        emit model->dataChanged(index, index);
    }
}

OptContentModel::OptContentModel(OCGs *optContent, QObject *parent) : QAbstractItemModel(parent), d(new OptContentModelData(this, optContent)) { }

OptContentModel::~OptContentModel()
{
    delete d;
}

QModelIndex OptContentModel::index(int row, int column, const QModelIndex &parent) const
{
    OptContentNode *node = d->nodeOf(parent);
    if (!node || row < 0 || row >= node->children.size() || column != 0) {
        return QModelIndex();
    }
    return createIndex(row, 0, node->children.at(row));
}

QModelIndex OptContentModel::parent(const QModelIndex &child) const
{
    OptContentNode *node = d->nodeOf(child);
    OptContentNode *p = node ? node->parent : nullptr;
    // A parent without a parent of its own is the root, which views know only as the invalid
    // index.
    if (!p || !p->parent) {
        return QModelIndex();
    }
    return createIndex(static_cast<int>(p->parent->children.indexOf(p)), 0, p);
}

int OptContentModel::rowCount(const QModelIndex &parent) const
{
    OptContentNode *node = d->nodeOf(parent);
    return node ? static_cast<int>(node->children.size()) : 0;
}

int OptContentModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant OptContentModel::data(const QModelIndex &index, int role) const
{
    OptContentNode *node = index.isValid() ? d->nodeOf(index) : nullptr;
    if (!node) {
        return QVariant();
    }
    // Both state roles read stateBackup, not state, so a row under a switched-off parent keeps
    // showing its own choice. A label gives an empty value and thus no check box.
    switch (role) {
    case Qt::DisplayRole:
        return node->name;
    case Qt::EditRole:
        return node->stateBackup == 0 ? QVariant(true) : node->stateBackup == 1 ? QVariant(false) : QVariant();
    case Qt::CheckStateRole:
        return node->stateBackup == 0 ? QVariant(Qt::Checked) : node->stateBackup == 1 ? QVariant(Qt::Unchecked) : QVariant();
    default:
        return QVariant();
    }
}

bool OptContentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    OptContentNode *node = index.isValid() ? d->nodeOf(index) : nullptr;
    if (!node || role != Qt::CheckStateRole) {
        return false;
    }
    std::set<OptContentNode *> changed;
    node->setState(value.toBool() ? 0 : 1, true, &changed);
    if (changed.empty()) {
        return false;
    }
    // Children can lose or regain their enabled flag without a change of state, in which case
    // setState() has not listed them.
    node->collectDescendants(&changed);
    d->announce(changed);
    return true;
}

Qt::ItemFlags OptContentModel::flags(const QModelIndex &index) const
{
    OptContentNode *node = d->nodeOf(index);
    if (node && node->enabled) {
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    }
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

QVariant OptContentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return QAbstractItemModel::headerData(section, orientation, role);
}

void OptContentModel::applyLink(LinkOCGState *link)
{
    if (!link) {
        return;
    }
    const auto *record = static_cast<const LinkOCGStatePrivate *>(LinkConverter::privateOf(link));
    std::set<OptContentNode *> changed;
    for (const ::LinkOCGState::StateList &list : record->stateList) {
        for (const Ref &ref : list.list) {
            OptContentNode *node = d->nodeFor(ref.num);
            if (!node) {
                continue;
            }
            int newState = 0;
            if (list.state == LinkOCGStateKind::off) {
                newState = 1;
            } else if (list.state == LinkOCGStateKind::toggle) {
                // Toggling goes by the shown choice: backup 0 becomes 1. Entries are applied in
                // turn, so a group listed twice is toggled from the result of the first.
                newState = node->stateBackup == 0 ? 1 : 0;
            }
            node->setState(newState, record->preserveRB, &changed);
        }
    }
    if (!changed.empty()) {
        d->announce(changed);
    }
}

}
