/*
 * Shows stream messages in a list, newest at row 0. Each item stores a key (level, category, text)
 * and its running repeat count as item data. This lets add fold a message into the top line when
 * they match, even across separate batches. The item's text is rebuilt from the summed count each
 * time.
 */
#include "MessageArea.h"

#include <Velantor/Log.h>

#include <QBrush>
#include <QDateTime>
#include <QFontMetrics>

namespace workbench {

namespace {

// Where the message's own count is kept, so that a repeat seen in a later
// batch still adds to the line it repeats.
constexpr int kRepeatsRole = Qt::UserRole;
constexpr int kKeyRole = Qt::UserRole + 1;

// The newlines keep fields from running together: level 1 with category "2x" gives a different key
// from level 12 with category "x".
QString keyOf(const StreamMessage& m)
{
    return QString::number(m.level) + QLatin1Char('\n') + QString::fromStdString(m.category) +
           QLatin1Char('\n') + QString::fromStdString(m.text);
}

}  // namespace

MessageArea::MessageArea(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("messages"));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setToolTip(QStringLiteral("Warnings and errors of this stream, newest first"));
}

QString MessageArea::lineOf(const StreamMessage& m)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(m.time.time_since_epoch()).count());
    QString line = time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") +
                   QString::fromLatin1(Velantor::Log::levelName(m.level)) + QStringLiteral("  ") +
                   QString::fromStdString(m.category) + QStringLiteral(": ") +
                   QString::fromStdString(m.text);
    // A single message shows no count; one that came three times in a row ends in "  (×3)".
    if (m.repeats > 1) line += QStringLiteral("  (\u00d7%1)").arg(m.repeats);
    return line;
}

void MessageArea::add(const std::vector<StreamMessage>& messages)
{
    for (const StreamMessage& message : messages) {
        StreamMessage shown = message;
        QListWidgetItem* top = item(0);
        const QString key = keyOf(message);
        // Only the top item is compared, so a message is folded only when nothing else came
        // between it and the line it repeats.
        if (top != nullptr && top->data(kKeyRole).toString() == key) {
            // The incoming count adds to the stored one: a batch entry with repeats 2 arriving on
            // a line that holds 3 shows ×5 and stores 5.
            shown.repeats += top->data(kRepeatsRole).value<qulonglong>();
            top->setText(lineOf(shown));
            top->setToolTip(top->text());
            top->setData(kRepeatsRole, qulonglong(shown.repeats));
            continue;
        }
        auto* line = new QListWidgetItem(lineOf(shown));
        line->setToolTip(line->text());
        line->setData(kKeyRole, key);
        line->setData(kRepeatsRole, qulonglong(shown.repeats));
        line->setForeground(message.level >= Velantor::Log::Error ? QBrush(QColor(0xb0, 0, 0))
                                                                  : QBrush(QColor(0x8a, 0x5a, 0)));
        insertItem(0, line);
    }
    while (count() > kLimit) delete takeItem(count() - 1);
}

QStringList MessageArea::lines() const
{
    QStringList out;
    for (int i = 0; i < count(); ++i) out << item(i)->text();
    return out;
}

QSize MessageArea::sizeHint() const
{
    // A few lines: the newest are what matter.
    return {QListWidget::sizeHint().width(), fontMetrics().height() * 3 + 2 * frameWidth() + 4};
}

}  // namespace workbench
