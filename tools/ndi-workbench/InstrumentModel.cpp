/*
 * Keeps the instruments of the latest frame as table rows and answers Qt's queries about them,
 * deriving each row's state text, colour and shown values from rowState under the current
 * LiveCondition. setFrame replaces the rows, resetting the model only when the list of ids changes
 * and otherwise announcing a change to every cell. setCondition announces every cell again, so
 * rows grey as time passes without a new frame. toText builds its copy through the same data()
 * calls the view uses.
 */
#include "InstrumentModel.h"

#include "PoseText.h"

#include <QBrush>
#include <QFont>

#include <algorithm>

namespace workbench {

namespace {

// std::equal over two ranges also compares the lengths, so an added, removed or reordered
// instrument counts as a different list.
bool sameIds(const std::vector<Velantor::TrackingInstrument>& a,
             const std::vector<Velantor::TrackingInstrument>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.id == y.id; });
}

}  // namespace

InstrumentModel::InstrumentModel(QObject* parent) : QAbstractTableModel(parent) {}

void InstrumentModel::setFrame(const Velantor::TrackingStreamData& frame)
{
    // Counted for hasShownFrame, even when the frame has no instruments.
    ++m_framesShown;
    // Compared before m_mainId is overwritten; a new main instrument announces every role, so the
    // bold font moves, while otherwise only the displayed text is announced.
    const bool mainChanged = frame.mainInstrumentId != m_mainId;
    m_mainId = frame.mainInstrumentId;
    // Rows keep their place (and the user's selection) while the list stands.
    if (!sameIds(m_rows, frame.instruments)) {
        beginResetModel();
        m_rows = frame.instruments;
        endResetModel();
        return;
    }
    m_rows = frame.instruments;
    // With no rows, index(-1, ...) would be invalid, so nothing is announced.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                           mainChanged ? QVector<int>{} : QVector<int>{Qt::DisplayRole});
}

void InstrumentModel::setCondition(const LiveCondition& condition)
{
    m_condition = condition;
    // Both roles change with the condition: the state text and the greying both come from
    // rowState.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                           {Qt::DisplayRole, Qt::ForegroundRole});
}

int InstrumentModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int InstrumentModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant InstrumentModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Velantor::TrackingInstrument& i = m_rows[static_cast<std::size_t>(index.row())];
    // Each row shows its instrument as the latest frame left it, greyed once
    // that is no longer now; an untracked instrument must never show the
    // origin as a position.
    const RowState state = rowState(i, m_condition);
    const bool pose = state.hadPose;
    // The main instrument is bold in every column, whatever its state.
    if (role == Qt::FontRole && i.id.ID() == m_mainId) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (role == Qt::ForegroundRole) {
        // A row that is not current is grey in every cell; a disabled instrument greys only its
        // State cell, and a missing one shows that cell in dark red.
        if (!state.current || (state.disabled && index.column() == State)) return QBrush(Qt::gray);
        if (state.missing && index.column() == State) return QBrush(Qt::darkRed);
        return {};
    }
    // Relies on Quality, X, Y and Z being consecutive in Column.
    if (role == Qt::TextAlignmentRole && index.column() >= Quality && index.column() <= Z)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // Cells too narrow for their text are elided: the tooltip has it whole.
    if (role == Qt::ToolTipRole) return data(index, Qt::DisplayRole);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case Id: return QString::fromStdString(i.id.ID());
    case Name: return QString::fromStdString(i.id.name());
    case State: return state.text;
    case Quality: return pose ? QString::number(i.quality, 'f', 3) : QString();
    case X:
    case Y:
    // Column Y (5) minus X (4) gives matrix row 1 of column 3, the translation's y, shown with two
    // decimals; without a pose the cell is empty rather than 0.
    case Z: return pose ? QString::number(i.matrix(index.column() - X, 3), 'f', 2) : QString();
    case Rotation: return pose ? rotationText(i.matrix) : QString();
    default: return {};
    }
}

QVariant InstrumentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case Id: return QStringLiteral("ID");
    case Name: return QStringLiteral("Name");
    case State: return QStringLiteral("State");
    case Quality: return QStringLiteral("Quality");
    case X: return QStringLiteral("x (mm)");
    case Y: return QStringLiteral("y (mm)");
    case Z: return QStringLiteral("z (mm)");
    case Rotation: return QStringLiteral("Rotation");
    default: return {};
    }
}

QString InstrumentModel::toText() const
{
    QStringList lines;
    QStringList cells;
    for (int c = 0; c < ColumnCount; ++c) cells << headerData(c, Qt::Horizontal).toString();
    lines << cells.join(QLatin1Char('\t'));
    for (int r = 0; r < rowCount(); ++r) {
        cells.clear();
        for (int c = 0; c < ColumnCount; ++c) cells << data(index(r, c)).toString();
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace workbench
