#pragma once
// A stream page's warnings and errors, newest first, each with its time, its
// level and its category; a message that came again in a row is counted on
// its line rather than repeated. Holds at most kLimit lines: the oldest go.
#include "StreamLogRouter.h"

#include <QListWidget>

#include <vector>

namespace workbench {

class MessageArea : public QListWidget {
    Q_OBJECT

public:
    static constexpr int kLimit = 200;

    explicit MessageArea(QWidget* parent = nullptr);

    void add(const std::vector<StreamMessage>& messages);
    // The lines shown, newest first.
    QStringList lines() const;

    QSize sizeHint() const override;

private:
    static QString lineOf(const StreamMessage& message);
};

}  // namespace workbench
