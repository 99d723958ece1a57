/*
 * Builds a form of editors for the visible parameters of a Properties block and writes user edits
 * back into it. describe turns each parameter into a Row holding key, label, tooltip, editor kind
 * and choices. rebuild creates one label and one editor per row through makeEditor and fills them
 * with showValue. refresh only refills values while the described rows stay the same, and rebuilds
 * otherwise. Editors call store, which writes only real changes, records the key for
 * takeChangedKeys and emits parameterChanged. m_shown maps each key to its editor and label for
 * editor, labelWidget and browse.
 */
#include <Velantor/PropertiesWidget.h>

#include <Velantor/QtHelpers.h>
#include <Velantor/String.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <type_traits>

namespace Velantor {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// Uses the shortest text that reads back as the same double, so 0.1 shows as "0.1". The 'g' format
// switches to an exponent for very large or very small values.
QString numberText(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// Produces the text of a read-only row. A list of numbers is joined with single spaces, so {1,
// 2.5} becomes "1 2.5".
QString valueText(const Properties::Value& value)
{
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? QStringLiteral("true") : QStringLiteral("false");
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return QString::number(v);
            else if constexpr (std::is_same_v<T, double>)
                return numberText(v);
            else if constexpr (std::is_same_v<T, std::string>)
                return text(v);
            else {
                QStringList numbers;
                for (double d : v) numbers << numberText(d);
                return numbers.join(QLatin1Char(' '));
            }
        },
        value);
}

// A parameter is hidden only when its trimmed "hidden" attribute is "true" in any letter case, or
// "1". Values such as "yes" or "0", or no attribute at all, leave it shown.
bool isHiddenParam(const Properties& p, const std::string& key)
{
    std::string hidden;
    if (!p.paramAttribute(key, "hidden", hidden)) return false;
    const QString h = text(String::trim(hidden));
    return h.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || h == QLatin1String("1");
}

}  // namespace

// m_dialogParent is only used by browse, as the parent of the file dialog.
PropertiesWidget::PropertiesWidget(Properties* properties, QWidget* parent, QWidget* dialogParent)
    : QWidget(parent), m_dialogParent(dialogParent)
{
    // Lets parameterChanged cross threads and be recorded by QSignalSpy.
    qRegisterMetaType<std::string>("std::string");
    // The layout must exist before setProperties, because rebuild adds the content widget to it.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setProperties(properties);
}

PropertiesWidget::~PropertiesWidget() = default;

// A null block is allowed: describe then returns no rows and the form is empty.
void PropertiesWidget::setProperties(Properties* properties)
{
    m_properties = properties;
    // A new block may hold the same keys with other meanings: always rebuild.
    rebuild(describe());
}

void PropertiesWidget::refresh()
{
    std::vector<Row> rows = describe();
    // Matching rows keep the existing editors, so focus and cursor survive a value-only update. A
    // different key set, label, kind or choice list rebuilds the form.
    if (m_content && rows == m_rows) {
        for (const Row& row : m_rows) showValue(row, m_shown[row.key].editor);
        return;
    }
    rebuild(rows);
}

void PropertiesWidget::setSplitCamelCase(bool split)
{
    // Labels derived from keys depend on this flag, so refresh finds changed rows and rebuilds
    // whenever a parameter has no "label" attribute.
    if (split == m_splitCamelCase) return;
    m_splitCamelCase = split;
    refresh();
}

QString PropertiesWidget::displayName(const QString& key, bool splitCamelCase)
{
    // Returning early on an empty key is what makes out[0] below valid.
    if (!splitCamelCase || key.isEmpty()) return key;
    QString out;
    out.reserve(key.size() + 4);
    for (int i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        if (i > 0 && c.isUpper()) {
            const QChar prev = key.at(i - 1);
            const bool nextLower = i + 1 < key.size() && key.at(i + 1).isLower();
            // "maxRange" -> "Max Range"; "hardwareIPPort" -> "Hardware IP Port".
            if (prev.isLower() || prev.isDigit() || (prev.isUpper() && nextLower))
                out += QLatin1Char(' ');
        }
        out += c;
    }
    out[0] = out.at(0).toUpper();
    return out;
}

// For Path rows this returns the inner line edit, not the container with the browse button. An
// unknown or hidden key gives null.
QWidget* PropertiesWidget::editor(const std::string& key) const
{
    auto it = m_shown.find(key);
    return it == m_shown.end() ? nullptr : it->second.editor.data();
}

QWidget* PropertiesWidget::labelWidget(const std::string& key) const
{
    auto it = m_shown.find(key);
    return it == m_shown.end() ? nullptr : it->second.label.data();
}

// Hands over the keys changed since the last call, each once and in the order of their first
// change, and leaves the list empty.
std::vector<std::string> PropertiesWidget::takeChangedKeys()
{
    std::vector<std::string> keys;
    keys.swap(m_changedKeys);
    return keys;
}

std::vector<PropertiesWidget::Row> PropertiesWidget::describe() const
{
    std::vector<Row> rows;
    if (!m_properties) return rows;
    const Properties& p = *m_properties;
    // Rows follow paramNames order. Hidden parameters and keys without a raw value are skipped.
    for (const std::string& key : p.paramNames()) {
        if (isHiddenParam(p, key)) continue;
        const Properties::Value* value = p.rawParam(key);
        if (!value) continue;
        Row row;
        row.key = key;
        std::string attribute;
        row.label = p.paramAttribute(key, "label", attribute)
                        ? text(attribute)
                        : displayName(text(key), m_splitCamelCase);
        if (p.paramAttribute(key, "tooltip", attribute)) row.tooltip = text(attribute);

        int type = p.paramType(key);
        // Default (0) and numbers outside Bool..EnumIndex fall back to the value's own kind. For
        // example, type 0 on a text value becomes String and so a Text row. Vector and Matrix stay
        // in range and reach the default branch.
        if (type < PropertiesDetail::Bool || type > PropertiesDetail::EnumIndex)
            type = PropertiesDetail::valueKind(*value);
        bool b = false;
        std::int64_t i = 0;
        double d = 0;
        std::string s;
        switch (type) {
        case PropertiesDetail::Bool:
            // A Bool-typed parameter whose value does not convert, for example the text "maybe",
            // is shown read-only instead of as a check box.
            row.kind = Properties::convert(*value, b) ? Kind::Check : Kind::ReadOnly;
            break;
        case PropertiesDetail::EnumIndex:
            if (p.paramAttribute(key, "values", attribute)) {
                // The value must read as an integer to become a Choice. "Low, Medium, High" gives
                // three items. A blank list gives a Choice row with no items, which makeEditor
                // disables.
                if (Properties::convert(*value, i)) {
                    row.kind = Kind::Choice;
                    const std::string values = String::trim(attribute);
                    if (!values.empty())
                        for (const std::string& choice : String::split(values, ", "))
                            row.choices << text(choice);
                }
                break;
            }
            [[fallthrough]];  // a choice without choices is a plain number
        case PropertiesDetail::Int:
            // QSpinBox holds an int, so a value such as 5000000000 does not get a Spin row.
            if (Properties::convert(*value, i) && i >= std::numeric_limits<int>::min() &&
                i <= std::numeric_limits<int>::max())
                row.kind = Kind::Spin;
            break;
        case PropertiesDetail::Double:
            if (Properties::convert(*value, d)) row.kind = Kind::Real;
            break;
        case PropertiesDetail::String:
            if (Properties::convert(*value, s)) row.kind = Kind::Text;
            break;
        case PropertiesDetail::Path:
            if (Properties::convert(*value, s)) row.kind = Kind::Path;
            break;
        default: break;  // lists of numbers are shown, not edited
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void PropertiesWidget::rebuild(const std::vector<Row>& rows)
{
    if (m_content) {
        // We may be inside a signal of one of these editors (a slot of
        // parameterChanged refreshed us): retire them quietly and delete them
        // once control is back in the event loop. Hiding a focused line edit
        // would otherwise commit its stale text once more.
        for (QWidget* w : m_content->findChildren<QWidget*>()) w->blockSignals(true);
        m_content->hide();
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
        m_content = nullptr;
    }
    // The rows are stored before building, so the next refresh compares against exactly what is
    // shown.
    m_shown.clear();
    m_rows = rows;

    m_content = new QWidget(this);
    auto* form = new QFormLayout(m_content);
    form->setContentsMargins(0, 0, 0, 0);
    for (const Row& row : m_rows) {
        auto* label = new QLabel(row.label, m_content);
        QWidget* field = makeEditor(row, m_content);
        // makeEditor may return a container (Path rows). The real editor is found by its object
        // name, which equals the key, so buddy, tooltip and m_shown all point at it.
        QWidget* editor = field->objectName() == text(row.key)
                              ? field
                              : field->findChild<QWidget*>(text(row.key));
        label->setBuddy(editor);
        if (!row.tooltip.isEmpty()) {
            label->setToolTip(row.tooltip);
            editor->setToolTip(row.tooltip);
        }
        form->addRow(label, field);
        m_shown[row.key] = Shown{editor, label};
        // Values are filled only after the editor is registered. showValue blocks signals, so
        // filling never stores the value back.
        showValue(row, editor);
    }
    m_layout->addWidget(m_content);
}

QWidget* PropertiesWidget::makeEditor(const Row& row, QWidget* parent)
{
    // The lambdas capture this copy, because row refers into m_rows, which the next rebuild
    // replaces while connections may still fire.
    const std::string key = row.key;
    QWidget* editor = nullptr;
    QWidget* field = nullptr;
    switch (row.kind) {
    case Kind::Check: {
        auto* box = new QCheckBox(parent);
        connect(box, &QCheckBox::toggled, this, [this, key](bool on) { store(key, on); });
        editor = box;
        break;
    }
    case Kind::Spin: {
        auto* spin = new QSpinBox(parent);
        // The full int range lets every value describe accepted be shown without clamping.
        spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        // One commit per finished entry, not one per keystroke.
        spin->setKeyboardTracking(false);
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this,
                [this, key](int v) { store(key, static_cast<std::int64_t>(v)); });
        editor = spin;
        break;
    }
    case Kind::Choice: {
        auto* combo = new QComboBox(parent);
        combo->addItems(row.choices);
        combo->setEnabled(!row.choices.isEmpty());
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                [this, key](int index) {
                    // Index -1 means no selection and is never stored.
                    if (index >= 0) store(key, static_cast<std::int64_t>(index));
                });
        editor = combo;
        break;
    }
    case Kind::Real:
    case Kind::Text:
    case Kind::Path: {
        auto* edit = new QLineEdit(parent);
        const Kind kind = row.kind;
        connect(edit, &QLineEdit::editingFinished, this, [this, key, kind, edit, row] {
            // Clearing the modified flag first lets a refresh triggered by parameterChanged update
            // this edit; showValue skips focused, modified edits.
            edit->setModified(false);
            if (kind != Kind::Real) {
                store(key, edit->text().toStdString());
                return;
            }
            bool ok = false;
            // For example, " 2.5 " stores 2.5. Text that does not parse, or that gives a
            // non-finite result, restores the stored value.
            const double v = edit->text().trimmed().toDouble(&ok);
            if (ok && std::isfinite(v))
                store(key, v);
            else
                showValue(row, edit);  // not a number: back to what is stored
        });
        editor = edit;
        if (kind == Kind::Path) {
            field = new QWidget(parent);
            auto* line = new QHBoxLayout(field);
            line->setContentsMargins(0, 0, 0, 0);
            edit->setParent(field);
            line->addWidget(edit);
            auto* button = new QToolButton(field);
            button->setText(QStringLiteral("..."));
            // The browse button gets its own name, so rebuild's search by key finds the line edit
            // and not the button.
            button->setObjectName(text(key) + QStringLiteral(".browse"));
            connect(button, &QToolButton::clicked, this, [this, key] { browse(key); });
            line->addWidget(button);
        }
        break;
    }
    case Kind::ReadOnly: {
        auto* label = new QLabel(parent);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        editor = label;
        break;
    }
    }
    // This name is what rebuild searches for inside the returned field.
    editor->setObjectName(text(key));
    return field ? field : editor;
}

void PropertiesWidget::showValue(const Row& row, QWidget* editor) const
{
    if (!editor || !m_properties) return;
    const Properties& p = *m_properties;
    // Without blocking, setChecked, setValue or setCurrentIndex would emit signals that call
    // store.
    const QSignalBlocker quiet(editor);
    switch (row.kind) {
    case Kind::Check: {
        bool on = false;
        p.param(row.key, on);
        static_cast<QCheckBox*>(editor)->setChecked(on);
        break;
    }
    case Kind::Spin: {
        std::int64_t v = 0;
        p.param(row.key, v);
        static_cast<QSpinBox*>(editor)->setValue(static_cast<int>(v));
        break;
    }
    case Kind::Choice: {
        std::int64_t v = -1;
        p.param(row.key, v);
        auto* combo = static_cast<QComboBox*>(editor);
        // A stored index outside the choices, for example 5 with three items, shows no selection.
        combo->setCurrentIndex(v >= 0 && v < combo->count() ? static_cast<int>(v) : -1);
        break;
    }
    case Kind::Real:
    case Kind::Text:
    case Kind::Path: {
        auto* edit = static_cast<QLineEdit*>(editor);
        // Leave what the user is typing right now alone.
        if (edit->hasFocus() && edit->isModified()) break;
        QString shown;
        if (row.kind == Kind::Real) {
            double v = 0;
            if (p.param(row.key, v)) shown = numberText(v);
        } else {
            std::string s;
            if (p.param(row.key, s)) shown = text(s);
        }
        // Setting the text only when it differs avoids resetting the cursor needlessly.
        if (edit->text() != shown) edit->setText(shown);
        break;
    }
    case Kind::ReadOnly: {
        const Properties::Value* v = p.rawParam(row.key);
        static_cast<QLabel*>(editor)->setText(v ? valueText(*v) : QString());
        break;
    }
    }
}

template <typename T>
void PropertiesWidget::store(const std::string& key, const T& value)
{
    // A key that is unknown, or was removed since the form was built, is ignored.
    if (!m_properties || !m_properties->hasParam(key)) return;
    T current{};
    // No write happens when the stored value already reads as equal. For example, storing the
    // integer 3 over the text "3" keeps the text and emits nothing.
    if (m_properties->param(key, current) && current == value) return;
    m_properties->setParam(key, value);
    auto it = m_changedKeys.begin();
    while (it != m_changedKeys.end() && *it != key) ++it;
    if (it == m_changedKeys.end()) m_changedKeys.push_back(key);
    Q_EMIT parameterChanged(key);
}

void PropertiesWidget::browse(const std::string& key)
{
    auto it = m_shown.find(key);
    if (it == m_shown.end()) return;
    auto* edit = qobject_cast<QLineEdit*>(it->second.editor.data());
    auto* label = qobject_cast<QLabel*>(it->second.label.data());
    if (!edit) return;
    // The file dialog is parented to the dialog parent when one was given, otherwise to this
    // widget.
    QWidget* parent = m_dialogParent ? m_dialogParent.data() : this;
    const QString path = QtHelpers::getOpenFilename(parent, QStringLiteral("Properties"),
                                                    label ? label->text() : QString(), QString());
    // A cancelled choice keeps the current path.
    if (path.isEmpty()) return;
    edit->setText(path);
    // The edit shows the chosen path and is marked unmodified, so later refreshes may still update
    // it.
    edit->setModified(false);
    store(key, path.toStdString());
}

}  // namespace Velantor
