/*
 * Tests the Console widget in four ways: its read-only, black, Courier setup; the HTML and colour
 * each log kind appends; the order of mixed lines and rules; and that a new line drops any
 * selection and scrolls to the end. The expected HTML comes from appended_html. Each comparison
 * therefore checks that the console builds the same document a plain QTextEdit builds from the
 * expected lines.
 */
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include "app/console.h"
#include "console_html.h"

class ConsoleTest : public QObject {
    Q_OBJECT

private slots:
    void settings();
    void line_kinds_data();
    void line_kinds();
    void lines_accumulate_in_order();
    void view_follows_newest_line();
};

void ConsoleTest::settings() {
    Console console(nullptr);

    QVERIFY(console.isReadOnly());
    QCOMPARE(console.minimumWidth(), 400);
    QCOMPARE(console.minimumHeight(), 0);
    // The meta-object is QTextEdit's own, so Console declares no signals, slots or properties of
    // its own.
    QCOMPARE(console.metaObject(), &QTextEdit::staticMetaObject);

    // A default palette. Only Base is changed: the text colour must stay the default in every
    // colour group.
    const QPalette defaults;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QBrush base = console.palette().brush(group, QPalette::Base);
        QCOMPARE(base.color(), QColor(0, 0, 0, 255));
        QCOMPARE(base.style(), Qt::SolidPattern);
        QCOMPARE(console.palette().color(group, QPalette::Text), defaults.color(group, QPalette::Text));
    }

    QCOMPARE(console.font().family(), QString("Courier"));
    QCOMPARE(console.font().pointSize(), 9);
    QVERIFY(!console.font().bold());
    QVERIFY(!console.font().italic());
}

void ConsoleTest::line_kinds_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("shown");  // the paragraph's visible text
    // For the empty row the colour column is empty. An empty paragraph has no fragments, so the
    // colour loop never runs.
    QTest::addColumn<QString>("colour");

    QTest::newRow("message") << "msg"
                             << "Terra Cresta" << white("Terra Cresta") << "Terra Cresta"
                             << "#ffffff";
    QTest::newRow("success") << "ok"
                             << ">Success!" << green(">Success!") << ">Success!"
                             << "#00ff00";
    QTest::newRow("error") << "err"
                           << ">Failure!" << red(">Failure!") << ">Failure!"
                           << "#ff0000";
    QTest::newRow("empty") << "ok"
                           << "" << green("") << ""
                           << "";
    // Text is inserted as HTML, not escaped. Tags apply and entities decode, so the visible text
    // is "A & <b>".
    QTest::newRow("markup is HTML") << "msg"
                                    << "<b>A</b> &amp; &lt;b&gt;" << white("<b>A</b> &amp; &lt;b&gt;")
                                    << "A & <b>"
                                    << "#ffffff";
    // HTML turns the trailing line feed into a space, so the line still makes a single paragraph.
    QTest::newRow("line feed is white space") << "err"
                                              << "Error crc, try again\n"
                                              << red("Error crc, try again\n") << "Error crc, try again "
                                              << "#ff0000";
}

void ConsoleTest::line_kinds() {
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, html);
    QFETCH(QString, shown);
    QFETCH(QString, colour);

    Console console(nullptr);
    if (kind == "msg")
        console.log_msg(text);
    else if (kind == "ok")
        console.log_ok(text);
    else
        console.log_err(text);

    // Comparing whole documents also checks the paragraph and font properties, not just the text.
    QCOMPARE(console.toHtml(), appended_html(console.font(), {html}));

    // The first line fills the empty document's only paragraph.
    QTextDocument* doc = console.document();
    QCOMPARE(doc->blockCount(), 1);
    const QTextBlock block = doc->firstBlock();
    QCOMPARE(block.text(), shown);
    // Every fragment of the paragraph must carry the kind's colour, in #rrggbb form.
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
        QCOMPARE(it.fragment().charFormat().foreground().color().name(), colour);
}

void ConsoleTest::lines_accumulate_in_order() {
    Console console(nullptr);
    console.log_ok("one");
    console.log_msg("two");
    console.log_rule();
    console.log_err("three");
    console.log_msg("");
    console.log_rule();

    // A rule is appended as "<hr><br>", the same as kRule, between ordinary lines.
    QCOMPARE(console.toHtml(), appended_html(console.font(), {green("one"), white("two"), kRule, red("three"),
                                                              white(""), kRule}));

    // Each rule is a horizontal rule without a colour of its own.
    int rules = 0;
    for (QTextBlock b = console.document()->begin(); b.isValid(); b = b.next()) {
        // A paragraph made from <hr> is the one whose block format carries a trailing
        // horizontal-ruler width.
        if (!b.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) continue;
        ++rules;
        for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
    }
    // There must be exactly two such paragraphs, one per log_rule, so no other line is taken for a
    // rule.
    QCOMPARE(rules, 2);
}

void ConsoleTest::view_follows_newest_line() {
    Console console(nullptr);
    // The widget is small enough that 50 lines overflow it, giving the scroll bar a range.
    console.resize(400, 120);
    console.show();
    QVERIFY(QTest::qWaitForWindowExposed(&console));
    for (int i = 0; i < 50; ++i) console.log_msg(QString::number(i));

    for (const bool rule : {false, true}) {
        // The user selects everything and scrolls to the top.
        QTextCursor selection = console.textCursor();
        selection.select(QTextCursor::Document);
        console.setTextCursor(selection);
        console.verticalScrollBar()->setValue(0);
        // This precondition shows the cursor starts out of view, so the checks below prove the
        // console moved it.
        QVERIFY(!console.viewport()->rect().contains(console.cursorRect()));

        // Both a plain line and a rule must clear the selection and bring the view down.
        if (rule)
            console.log_rule();
        else
            console.log_err("newest");
        const QTextCursor cursor = console.textCursor();
        QVERIFY(!cursor.hasSelection());
        // characterCount counts the final paragraph separator, so count - 1 is the end of the
        // document.
        QCOMPARE(cursor.position(), console.document()->characterCount() - 1);
        QVERIFY(console.verticalScrollBar()->value() > 0);
        QVERIFY(console.viewport()->rect().contains(console.cursorRect()));
    }
}

QTEST_MAIN(ConsoleTest)
#include "console_test.moc"
