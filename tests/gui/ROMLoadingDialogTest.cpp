// The dialog that asks for a tool-definition file and its Aurora port: what
// a fresh one reports, the port's range, the file choice replacing the path,
// and how it closes.
#include "PanelTestSupport.h"

#include <ROMLoadingDialog.h>

#include <Velantor/QtHelpers.h>

#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using Velantor::ROMLoadingDialog;
namespace QtHelpers = Velantor::QtHelpers;

namespace {

// Fixture with one fresh ROMLoadingDialog per test, so a port or path set in one test never
// reaches another. The helpers look up child widgets by object name and yield null when no child
// has that name, which is why the tests assert non-null before using them.
class RomDialog : public ::testing::Test {
protected:
    // Runs once for the suite, before any fixture member is built, so whatever guiTestApp sets up
    // already exists when the first dialog is constructed.
    static void SetUpTestSuite() { guiTestApp(); }
    QLineEdit* path() { return dialog.findChild<QLineEdit*>("romPath"); }
    QSpinBox* port() { return dialog.findChild<QSpinBox*>("port"); }
    QPushButton* button(const char* name) { return dialog.findChild<QPushButton*>(name); }

    ROMLoadingDialog dialog;
};

TEST_F(RomDialog, StartsWithPortOneAndNoPath)
{
    EXPECT_EQ(dialog.windowTitle(), "Load Geometry from ROM file");
    EXPECT_EQ(dialog.port(), 1);
    EXPECT_EQ(dialog.romFilepath().filePath(), QString());
    ASSERT_NE(button("browseButton"), nullptr);
    ASSERT_NE(button("okButton"), nullptr);
    EXPECT_EQ(button("browseButton")->text(), "...");
    EXPECT_EQ(button("okButton")->text(), "OK");
    QStringList labels;
    // Collects every label's text in the order findChildren returns them; comparing against an
    // exact list means an extra, missing or reordered label fails the test.
    for (QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_EQ(labels, (QStringList{"ROM Geometry File:", "Port:"}));
}

TEST_F(RomDialog, PortStaysWithinOneToSixteen)
{
    ASSERT_NE(port(), nullptr);
    struct Case {
        int set;
        int expected;
    };
    // setValue on a QSpinBox clamps into its range. 0 comes back as 1 and 17 as 16, the bounds
    // themselves are kept, and 3 is an ordinary value in between.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{16, 16}, Case{17, 16}, Case{3, 3}}) {
        port()->setValue(c.set);
        EXPECT_EQ(dialog.port(), c.expected) << "set " << c.set;
    }
    // Typed by hand, 17 is refused at its second digit.
    port()->setValue(5);
    // Selecting first makes the typed digits replace the 5 instead of being added to it.
    port()->selectAll();
    QTest::keyClicks(port(), "17");
    // Tab moves the focus away, which ends the edit. The expected 1 is what remains once the '1'
    // was taken and the '7' that would make 17 was refused.
    QTest::keyClick(port(), Qt::Key_Tab);
    EXPECT_EQ(dialog.port(), 1);
}

TEST_F(RomDialog, BrowsingReplacesThePathWithTheAnswerEvenAnEmptyOne)
{
    ASSERT_NE(path(), nullptr);
    // Records every argument the override received, so each one can be checked after the click.
    struct Asked {
        QWidget* parent = nullptr;
        QString category, caption, filter, dir;
        QString* selectedFilter = nullptr;
        QWidget* extraWidget = nullptr;
    } asked;
    // One answer is a path with a space in it. The other is empty, as a chooser returns when it is
    // dismissed, and it still overwrites the typed text rather than leaving it in place.
    for (const QString& answer : {QString("/data/tools/probe 1.rom"), QString()}) {
        // Reset on each pass, so the check below sees a replacement and not the previous
        // iteration's answer.
        path()->setText("typed.rom");
        // The override lives until the end of this iteration. While it lives, the browse button
        // reaches this lambda instead of a real file chooser.
        QtHelpers::ScopedOpenFilenameOverride chooser(
            [&](QWidget* parent, const QString& category, const QString& caption,
                const QString& filter, QString* selectedFilter, const QString& dir,
                QWidget* extraWidget, QFileDialog::Options) {
                asked = {parent, category, caption, filter, dir, selectedFilter, extraWidget};
                return answer;
            });
        button("browseButton")->click();
        EXPECT_EQ(path()->text(), answer);
        EXPECT_EQ(dialog.romFilepath().filePath(), answer);
        // The chooser is parented to the dialog and opens with no starting directory and no
        // selected-filter or extra-widget pointers.
        EXPECT_EQ(asked.parent, &dialog);
        EXPECT_EQ(asked.category, "Tracker");
        EXPECT_EQ(asked.caption, "Select Geometry file");
        EXPECT_EQ(asked.filter, "Geometry files (*.rom)");
        EXPECT_EQ(asked.dir, QString());
        EXPECT_EQ(asked.selectedFilter, nullptr);
        EXPECT_EQ(asked.extraWidget, nullptr);
    }
}

TEST_F(RomDialog, ATypedPathComesBackAsTyped)
{
    ASSERT_NE(path(), nullptr);
    // keyClicks types one character at a time, so the path passes through the field's normal
    // editing. It comes back unchanged, relative and with its space.
    QTest::keyClicks(path(), "tools dir/probe.rom");
    EXPECT_EQ(dialog.romFilepath().filePath(), "tools dir/probe.rom");

    // The field shows a path as file dialogs give them, whole.
    const QString whole = "/home/technician/tracking/tools/aurora/reference-610066.rom";
    path()->setText(whole);
    // Showing the dialog lets the layout give the field a real width; before that the width check
    // would mean nothing.
    dialog.show();
    // The field must be at least as wide as the whole path drawn in its own font, so none of the
    // path is cut off.
    EXPECT_GE(path()->width(), path()->fontMetrics().horizontalAdvance(whole));
    EXPECT_EQ(path()->toolTip(), whole);
}

TEST_F(RomDialog, OkAcceptsAndEscapeRejects)
{
    struct Case {
        const char* name;
        std::function<void(QDialog&)> close;
        int result;
    };
    const Case cases[] = {
        {"OK", [](QDialog& d) { d.findChild<QPushButton*>("okButton")->click(); },
         QDialog::Accepted},
        {"Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        // Each case builds its own dialog, because a dialog that has already been closed would not
        // run a second exec the same way.
        ROMLoadingDialog modal;
        // exec blocks until the dialog closes, so the closing action has to be registered before
        // exec is called.
        paneltest::answerNextModalDialog(c.close);
        EXPECT_EQ(modal.exec(), c.result) << c.name;
    }
}

}  // namespace
