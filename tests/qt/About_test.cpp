// The About panel: the bytes the view receives and what it shows.
#include <QGroupBox>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextFragment>
#include <QtTest>

#include <memory>
#include <string>

#include "frontend/AboutText.h"
#include "ShowHtml.h"
#include "MainWindow.h"

namespace {

// One link as it ends up in the document: its target and its visible text, with the text joined
// across every fragment it was split into.
struct Anchor {
  QString href;
  QString text;
};

// Walks the fragments of every block in order and merges neighbouring anchor fragments that share
// an href into one Anchor. A plain fragment or a new block ends the run, so the same link shown
// twice with text between gives two entries. Example: fragments "Rewritten by " (plain), "the
// Vintrel " and "developers" (both href H) give one Anchor{H, "the Vintrel developers"}.
QList<Anchor> Anchors(const QTextDocument& document) {
  QList<Anchor> anchors;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    bool inAnchor = false;  // a link's text may come in several fragments
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isAnchor()) {
        inAnchor = false;
        continue;
      }
      const QString href = fragment.charFormat().anchorHref();
      // anchors.last() is reached only while inAnchor is true, which means this block already
      // appended an Anchor, so the list is not empty here.
      if (inAnchor && anchors.last().href == href) {
        anchors.last().text += fragment.text();
      } else {
        anchors << Anchor{href, fragment.text()};
      }
      inAnchor = true;
    }
  }
  return anchors;
}

}  // namespace

class AboutTest : public QObject {
  Q_OBJECT

 private slots:
  // Every line end form (CR LF, lone LF, lone CR) must come out as CR LF, and a nonempty text gets
  // one final CR LF if it lacks one. Empty input stays empty. "a\r\r\n" counts as two line ends:
  // the lone CR, then the CR LF.
  void StreamBytes_data() {
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("one line") << QByteArray("<b>x</b>") << QByteArray("<b>x</b>\r\n");
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone LF") << QByteArray("a\nb") << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArray("a\r\nb\r\n");
    QTest::newRow("ends in a line end") << QByteArray("a\n") << QByteArray("a\r\n");
    QTest::newRow("empty lines kept") << QByteArray("a\n\n\rb") << QByteArray("a\r\n\r\n\r\nb\r\n");
    QTest::newRow("CR before CR LF") << QByteArray("a\r\r\n") << QByteArray("a\r\n\r\n");
    QTest::newRow("only a line end") << QByteArray("\n") << QByteArray("\r\n");
  }

  void StreamBytes() {
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, bytes);
    const std::string got = vintrel::HtmlStreamBytes(std::string_view(html.constData(), html.size()));
    QCOMPARE(QByteArray::fromStdString(got), bytes);
  }

  // toPlainText puts "\n" between blocks, so the "\n" after "модема." shows that the sentence
  // closes a paragraph.
  void ThePanelShowsTheAboutText() {
    MainWindow form;
    auto* view = form.findChild<QTextBrowser*>("WebBrowser1");
    QVERIFY(view != nullptr);
    const QString shown = view->toPlainText();
    QVERIFY2(shown.startsWith("Vintrel - Утилита для аварийной USB-загрузки модемов на чипсете Balong V2R7 и V2R11. "),
             qPrintable(shown));
    QVERIFY(
        shown.contains("при повреждении прошивки или замыкании на землю контакта аварийной загрузки на плате "
                       "модема.\n"));
    QVERIFY(shown.trimmed().endsWith(
        "Rewritten by the Vintrel developers, based on the sources and the idea of vintrel/vintrel-classic."));

    // The name is bold, and the credits are a paragraph of their own.
    const QTextBlock first = view->document()->begin();
    // The first fragment of the first block must be bold and hold exactly "Vintrel", so the bold
    // run covers only the name.
    QVERIFY(first.begin().fragment().charFormat().fontWeight() >= QFont::Bold);
    QCOMPARE(first.begin().fragment().text(), QString("Vintrel"));
    QVERIFY(view->document()->blockCount() >= 2);

    const QList<Anchor> anchors = Anchors(*view->document());
    // Exactly two links. A merge failure in Anchors would show up as extra entries with split
    // text.
    QCOMPARE(anchors.size(), 2);
    QCOMPARE(anchors[0].href, QString("https://github.com/vintrel/vintrel"));
    QCOMPARE(anchors[0].text, QString("the Vintrel developers"));
    QCOMPARE(anchors[1].href, QString("https://github.com/vintrel/vintrel-classic"));
    QCOMPARE(anchors[1].text, QString("vintrel/vintrel-classic"));
    QVERIFY(view->openExternalLinks());
  }

  // The second call must replace the first text, not append to it. The "\n" is HTML whitespace and
  // collapses to a space in the plain text.
  void ShowHtmlReplacesTheContent() {
    QTextBrowser view;
    vintrel::ShowHtml(view, "<i>first</i>");
    vintrel::ShowHtml(view, "line one\nline <b>two</b>");
    QCOMPARE(view.toPlainText().trimmed(), QString("line one line two"));
  }
};

QTEST_MAIN(AboutTest)
#include "About_test.moc"
