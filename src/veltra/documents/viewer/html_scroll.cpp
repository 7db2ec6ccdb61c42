#include "veltra/documents/viewer/html_scroll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <fstream>
#include <utility>

#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/documents/document_files.h"
#include "veltra/documents/render.h"
#include "veltra/engine/folding.h"
#include "veltra/resources/resources.h"

// Takes the first line that starts with "cpu MHz" and has a colon: "cpu MHz : 2400.5" gives 2400.
// A value that is no number, a missing line or an unreadable file gives 0, for which the
// constructor uses a fixed window.
int ProcessorMhz() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("cpu MHz", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    try {
      return static_cast<int>(std::stod(line.substr(colon + 1)));
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

// A page that says it is UTF-8 (as Veltra's reports and book list do, and most pages on
// this system), in either spelling: charset=utf-8 or charset="UTF-8".
bool DeclaresUtf8(std::string_view html) {
  const std::string_view head = html.substr(0, 4096);
  for (int at = 1; (at = FindIgnoringCase(head, "charset=", at)) > 0; ++at) {
    std::string_view value = head.substr(static_cast<size_t>(at - 1) + 8);
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    if (FindIgnoringCase(value.substr(0, 5), "utf-8") == 1) return true;
  }
  return false;
}

// The view sits in a static library; its resource table needs a call to register.
// (Outside any namespace, as the registration macro requires.)
static void RegisterViewerResources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(viewer);
    return true;
  }();
  (void)registered;
}

std::string HouseStyleTemplate() {
  RegisterViewerResources();
  // A stylesheet among the program's resources wins over the bundled one; if neither can be read
  // the template is empty.
  if (HasProgramResource("ID_VELTRA_CSS")) return ReadProgramResource("ID_VELTRA_CSS");
  QFile file(":/veltra/viewer/vlt.css");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// Image bytes that fail to decode are treated like missing ones: the bundled drawing is rendered
// at its default size instead.
QImage GreyBookImage() {
  if (HasProgramResource("ID_books_gry")) {
    const std::string bytes = ReadProgramResource("ID_books_gry");
    QImage image;
    if (image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                           static_cast<int>(bytes.size())))
      return image;
  }
  RegisterViewerResources();
  QSvgRenderer renderer(QStringLiteral(":/veltra/viewer/book_gry.svg"));
  QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, which would show wherever the drawing paints nothing.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

// Cuts the stylesheet links out of a copy and gathers rebuilt ones in their original order, which
// keeps the cascade. Just the href is carried over. A page without such links comes back
// unchanged, and one without a head tag gets a head put in front.
QString WithStyleSheetLinksInHead(const QString& html) {
  static const QRegularExpression link(QStringLiteral("<link\\b[^>]*>"),
                                       QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression href(
      QStringLiteral("href\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
      QRegularExpression::CaseInsensitiveOption);
  QString out = html;
  QString links;
  qsizetype from = 0;
  for (;;) {
    const QRegularExpressionMatch m = link.match(out, from);
    if (!m.hasMatch()) break;
    const QString tag = m.captured(0);
    const QRegularExpressionMatch h = href.match(tag);
    if (!tag.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive) || !h.hasMatch()) {
      from = m.capturedEnd();
      continue;
    }
    QString target = h.captured(1);
    if (target.isEmpty()) target = h.captured(2);
    if (target.isEmpty()) target = h.captured(3);
    links += QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"%1\">")
                 .arg(target.toHtmlEscaped());
    out.remove(m.capturedStart(), m.capturedLength());
    // The text after the removed link has moved up to its start, so the search resumes there;
    // capturedEnd() would skip part of it.
    from = m.capturedStart();
  }
  if (links.isEmpty()) return html;
  static const QRegularExpression head(QStringLiteral("<head\\b[^>]*>"),
                                       QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = head.match(out);
  if (m.hasMatch()) return out.insert(m.capturedEnd(), links);
  return "<head>" + links + "</head>" + out;
}

TlxHTMLScroll::TlxHTMLScroll(QWidget* parent) : QTextBrowser(parent) {
  setFrameShape(QFrame::NoFrame);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  // Pages are drawn black on white even under a dark desktop theme, unless their own styles say
  // otherwise.
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  setPalette(p);
  const int mhz = ProcessorMhz();
  // At 3000 MHz the half width is 15000 bytes and the extension limit below 60000; with an unknown
  // clock they are 10000 and 40000.
  loader_.SetHalfWidth(mhz > 0 ? 5 * mhz : 10000);
  // Half of what is loaded grows without end while the reader scrolls on, and laying out
  // the new text costs more than linear time in its length: beyond 4 W an extension would
  // keep the view still for longer than a tenth of a second.
  loader_.SetExtensionLimit(4 * loader_.HalfWidth());
  connect(this, qOverload<const QUrl&>(&QTextBrowser::highlighted), this,
          [this](const QUrl& link) { hoveredLink_ = link.toString(); });
  // A drag loads nothing while it moves; its end does.
  connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
    LoadMoreWhileScrolling();
    UpdatePageLabel();
    emit OnAfterVScroll();
  });
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
    // Drags are left to sliderReleased above.
    if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) return;
    // The step is applied after this signal: look at where it has taken the view.
    QTimer::singleShot(0, this, [this] {
      LoadMoreWhileScrolling();
      UpdatePageLabel();
      emit OnVScroll();
    });
  });
}

// The loader lets go of the document before clear() runs, because clearing can resize the view,
// and resizeEvent loads more for a document still named. Display settings, code page and base path
// stay.
void TlxHTMLScroll::ResetViewer() {
  loader_.Reset();
  source_.clear();
  pageHtml_.clear();
  topPosition_ = -1;
  pageLabel_.clear();
  clear();
}

bool TlxHTMLScroll::ShowDocumentWithHits(const std::string& file, int64_t hitOffset,
                                         const std::vector<std::string>& hitWords,
                                         int64_t hitLength) {
  // Laying out a page may fetch a picture and pump messages, which can free the caller's
  // string: keep a copy.
  const std::string path = file;
  if (!FileExists(path)) return false;
  if (path != filename()) ResetViewer();
  loader_.SetFile(path);
  loader_.SetHit(hitOffset, hitLength, hitWords);
  loader_.ClearLoaded();
  Load(TLoadMode::Initial);
  SetBasePath(path);
  return true;
}

bool TlxHTMLScroll::ShowDocument(const std::string& path) {
  if (!FileExists(path)) return false;
  if (path != filename()) ResetViewer();
  loader_.SetFile(path);
  Load(TLoadMode::Start);
  return true;
}

void TlxHTMLScroll::ShowDocumentStart() {
  Load(TLoadMode::Start);
}

void TlxHTMLScroll::ShowDocumentEnd() {
  Load(TLoadMode::End);
}

// Does nothing while another load runs, without a document, or when its file has gone. If the
// loader reports nothing loaded, the text and source_ stay as they are and just the page label is
// looked up again.
void TlxHTMLScroll::Load(TLoadMode mode) {
  if (loading_ || filename().empty() || !FileExists(filename())) return;
  // Inserting text moves the scroll bar, which would ask for more while this load runs.
  loading_ = true;
  SetBasePath(filename());
  SetSelectionAllowed(true);
  SetScrollBarsShown(true, false);
  pageHtml_.clear();
  QScrollBar* bar = verticalScrollBar();
  // Taken before anything is inserted: Prepend works out from the growth how far the old text has
  // shifted.
  const int oldCharacters = document()->characterCount();
  const TLoadResult result = loader_.Load(mode, static_cast<int64_t>(source_.size()));
  if (result.loaded) {
    source_ = kDocumentHead + loader_.LoadedHtml();
    switch (mode) {
      case TLoadMode::Initial:
      case TLoadMode::Start:
      case TLoadMode::End:
        LoadWholeDocument();
        if (mode == TLoadMode::Initial) ScrollToHit();
        if (mode == TLoadMode::Start) bar->setValue(0);
        if (mode == TLoadMode::End) bar->setValue(bar->maximum());
        break;
      case TLoadMode::Prepend: {
        // The new text goes into blocks of its own: a plain-text part is one block, and one
        // that took in the next would be laid out again whole at every extension. The line
        // end the old text began with now ends the new text's last line; shown at the start
        // of a block it would add an empty line.
        QTextDocument* doc = document();
        // The character at the view's top corner is the fixed point. A line separator there is
        // stepped over, since it may be the one removed below.
        int keep = cursorForPosition(QPoint(1, 1)).position();
        if (doc->characterAt(keep) == QChar::LineSeparator) ++keep;
        QTextCursor place(doc);
        place.setPosition(std::min(keep, doc->characterCount() - 1));
        const int y = cursorRect(place).top();
        QTextCursor at(doc);
        at.movePosition(QTextCursor::Start);
        at.insertBlock();
        at.movePosition(QTextCursor::Start);
        at.insertHtml(ToQString(ViewerHtml(result.html, false), codePage_));
        // Characters added in front, the block break included: growing from 1000 to 1500 puts old
        // position 0 at 500 and old position 20 at 520.
        const int shift = doc->characterCount() - oldCharacters;
        if (doc->characterAt(shift) == QChar::LineSeparator) {
          QTextCursor separator(doc);
          separator.setPosition(shift);
          separator.setPosition(shift + 1, QTextCursor::KeepAnchor);
          separator.removeSelectedText();
          // The removal pulled the old text back by one: with the numbers above, old position 20
          // now stands at 519.
          if (keep > 0) --keep;
        }
        // The text that stood at the top of the view stays where it was, 5 pixels lower,
        // so that the view no longer stands at the very top.
        place.setPosition(std::min(keep + shift, doc->characterCount() - 1));
        // If the fixed point moved from 2 to 802 in the viewport, the bar advances by 795.
        bar->setValue(bar->value() + cursorRect(place).top() - y - 5);
        break;
      }
      case TLoadMode::Append: {
        const int value = bar->value();
        QTextDocument* doc = document();
        QTextCursor at(doc);
        // The final character is the document's own closing block separator, so the text's last
        // one is at count minus 2. A line separator left there would show as an empty line before
        // the new block.
        const int last = doc->characterCount() - 2;
        if (last >= 0 && doc->characterAt(last) == QChar::LineSeparator) {
          at.setPosition(last);
          at.setPosition(last + 1, QTextCursor::KeepAnchor);
          at.removeSelectedText();
        }
        at.movePosition(QTextCursor::End);
        at.insertBlock();
        at.insertHtml(ToQString(ViewerHtml(result.html, false), codePage_));
        bar->setValue(value);
        break;
      }
    }
  }
  loading_ = false;
  topPosition_ = -1;
  UpdatePageLabel();
}

void TlxHTMLScroll::LoadWholeDocument() {
  // Emptying the view resizes it (the scroll bar goes), and a resize at the top would
  // prepend into the document being replaced.
  const bool wasLoading = std::exchange(loading_, true);
  // Qt applies a default stylesheet just to HTML parsed after it is set, so this must precede
  // setHtml. Pieces inserted later use it as well.
  document()->setDefaultStyleSheet(QString::fromStdString(ServedStyleSheet(BuildStyleSheet())));
  setHtml(WithStyleSheetLinksInHead(ToQString(ViewerHtml(source_, true), codePage_)));
  // Puts back the earlier value rather than false: inside Load the guard has to last until that
  // load ends.
  loading_ = wasLoading;
}

// An empty anchor is attached to the text after it, so fragments are searched by anchor name. The
// sentence lands 50 pixels below the top: at y 400 the bar goes to 350, and a negative value is
// clamped to 0. Without the anchor, or with y under 1, the anchor "sent" is tried.
void TlxHTMLScroll::ScrollToHit() {
  // The renderer's found sentence carries the anchor "vlthit" in the view.
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().anchorNames().contains(QStringLiteral("vlthit"))) continue;
      QTextCursor cursor(document());
      cursor.setPosition(fragment.position());
      const int y = cursorRect(cursor).top() + verticalScrollBar()->value();
      if (y >= 1) {
        verticalScrollBar()->setValue(y - 50);
        return;
      }
      scrollToAnchor(QStringLiteral("sent"));
      return;
    }
  }
  scrollToAnchor(QStringLiteral("sent"));
}

// Renders source_ again without asking the loader for text, then puts selection and scroll value
// back. Positions are cut to the new length in case the fresh document holds fewer characters.
void TlxHTMLScroll::RefreshStyle() {
  if (filename().empty()) return;
  const QTextCursor selection = textCursor();
  const int anchor = selection.anchor(), position = selection.position();
  const int value = verticalScrollBar()->value();
  LoadWholeDocument();
  QTextCursor restored(document());
  const int last = std::max(0, document()->characterCount() - 1);
  restored.setPosition(std::min(anchor, last));
  restored.setPosition(std::min(position, last), QTextCursor::KeepAnchor);
  setTextCursor(restored);
  verticalScrollBar()->setValue(value);
  // No real position is -1, so the label is looked up again even if the top did not move.
  topPosition_ = -1;
  UpdatePageLabel();
}

void TlxHTMLScroll::RefreshPage() {
  if (!filename().empty()) {
    RefreshStyle();
    return;
  }
  if (pageHtml_.isEmpty()) return;
  const int value = verticalScrollBar()->value();
  // LoadHtml fills source_ by re-encoding the page, while LoadFolderPage had stored the text
  // before decoding; the saved copy brings that back.
  const std::string source = source_;
  LoadHtml(QString(pageHtml_));
  source_ = source;
  verticalScrollBar()->setValue(value);
}

// Prepend leaves the view a little below the very top, so one arrival there does not set off load
// after load.
void TlxHTMLScroll::LoadMoreWhileScrolling() {
  if (loading_ || filename().empty()) return;
  const QScrollBar* bar = verticalScrollBar();
  if (bar->value() == 0)
    Load(TLoadMode::Prepend);
  else if (bar->value() >= bar->maximum())
    Load(TLoadMode::Append);
}

void TlxHTMLScroll::UpdatePageLabel() {
  if (filename().empty()) {
    pageLabel_.clear();
    return;
  }
  // Probes 2 percent into the view, at least 1 pixel: 1000 by 700 gives (20, 14).
  const QPoint probe(std::max(1, viewport()->width() / 50), std::max(1, viewport()->height() / 50));
  const int top = cursorForPosition(probe).position();
  // An unmoved top keeps its label, which spares the walk below on small scrolls.
  if (top == topPosition_) return;
  topPosition_ = top;
  pageLabel_.clear();
  if (loader_.LoadedHtml().find("<c:") == std::string::npos) return;
  // The last marker at or before the top of the view: walk back from there.
  for (QTextBlock block = document()->findBlock(top); block.isValid(); block = block.previous()) {
    std::string label;
    bool found = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.position() > top) break;
      // Later fragments overwrite earlier ones, so the block's last marker not past the top wins.
      // A block with none sends the walk to the one before; with none at all the label stays
      // empty.
      for (const QString& name : fragment.charFormat().anchorNames())
        if (PageLabelOfAnchor(name, &label)) found = true, pageLabel_ = label;
    }
    if (found) return;
  }
}

std::string TlxHTMLScroll::WriteSourceToPrivateFile() const {
  // A fixed name in the shared folder could be a link planted by another user: the file
  // is made new here, with a name no one can guess, readable by this user alone.
  QTemporaryFile file(QDir::tempPath() + QStringLiteral("/veltrasource-XXXXXX.htm"));
  // Otherwise the file would be deleted with this local object, before the caller could open it.
  file.setAutoRemove(false);
  if (!file.open()) return {};
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const qint64 size = static_cast<qint64>(source_.size());
  if (file.write(source_.data(), size) != size) {
    file.remove();
    return {};
  }
  file.close();
  return QStringToPath(file.fileName());
}

// Writes each byte of the label as two hex digits, so a quote or bracket in it cannot break the
// tag: "12" gives "vltpg_3132".
std::string PageAnchorName(std::string_view label) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "vltpg_";
  // Must be unsigned: in a signed char, bytes from 0x80 up are negative and would index before
  // kHex.
  for (unsigned char c : label) {
    name += kHex[c >> 4];
    name += kHex[c & 15];
  }
  return name;
}

// Undoes PageAnchorName: "vltpg_3132" gives "12". A null label just asks whether the anchor marks
// a page; on false the label is left untouched.
bool PageLabelOfAnchor(const QString& anchor, std::string* label) {
  if (!anchor.startsWith(QLatin1String("vltpg_"))) return false;
  const QByteArray bytes = QByteArray::fromHex(anchor.mid(6).toLatin1());
  if (label) *label = bytes.toStdString();
  return true;
}

// Copies html in stretches, with done marking where the uncopied rest begins. Of the next marker
// and the found sentence the earlier is handled first, which keeps the text in order. "a<c:7>b"
// becomes "a", the anchor vltpg_37 and "b".
std::string ViewerHtml(std::string_view html, bool markHit) {
  std::string out;
  out.reserve(html.size() + html.size() / 32);
  size_t done = 0;
  size_t hit = markHit ? html.find("<span class=hitsent>") : std::string_view::npos;
  for (size_t at = html.find("<c:"); at != std::string_view::npos || hit != std::string_view::npos;
       at = html.find("<c:", done)) {
    if (hit != std::string_view::npos && (at == std::string_view::npos || hit < at)) {
      // The anchor goes before the span, and done stays at the span so that it is still copied.
      // Clearing hit then leaves later found sentences unmarked.
      out.append(html.substr(done, hit - done));
      out += "<a name=\"vlthit\"></a>";
      done = hit;
      hit = std::string_view::npos;
      continue;
    }
    std::string label;
    // Text that merely begins like a marker is kept: its three characters are copied and the
    // search goes on behind them.
    if (!PageMarkerAt(html, at, &label)) {
      out.append(html.substr(done, at + 3 - done));
      done = at + 3;
      continue;
    }
    out.append(html.substr(done, at - done));
    out += "<a name=\"" + PageAnchorName(label) + "\"></a>";
    done = at + 3 + label.size() + 1;
  }
  out.append(html.substr(done));
  return out;
}

void TlxHTMLScroll::SetBasePath(const std::string& path) {
  // A converted copy lies elsewhere: its pictures and links are beside its source.
  basePath_ = ConvertedSource(path);
  document()->setBaseUrl(PathToUrl(FolderOf(basePath_)));
}

void TlxHTMLScroll::SetSelectionAllowed(bool allowed) {
  setTextInteractionFlags(allowed ? Qt::TextBrowserInteraction
                                  : Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

void TlxHTMLScroll::SetScrollBarsShown(bool vertical, bool horizontal) {
  setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// Text already shown changes at the next RefreshStyle or RefreshPage, not here.
void TlxHTMLScroll::SetHitStyles(const std::string& sentence, const std::string& word) {
  style_.hitStyle = sentence;
  style_.hitWordStyle = word;
}

bool TlxHTMLScroll::LoadFolderPage(const std::string& path, const TTextFilter& readText,
                                   const TTextFilter& polish, int codePage) {
  if (!FileExists(path)) return false;
  ResetViewer();
  SetScrollBarsShown(true, true);
  SetSelectionAllowed(true);
  SetBasePath(path);
  std::string text = readText ? readText(path) : ReadWholeFile(path);
  // The polish writes code-page bytes; a UTF-8 page is shown as it was written.
  const bool utf8 = DeclaresUtf8(text);
  if (polish && !utf8) text = polish(text);
  LoadHtml(utf8 ? QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                : ToQString(text, codePage));
  source_ = std::move(text);
  return true;
}

void TlxHTMLScroll::LoadStartPage(const QString& html) {
  ResetViewer();
  SetScrollBarsShown(false, false);
  SetSelectionAllowed(false);
  LoadHtml(html);
}

void TlxHTMLScroll::LoadHtml(const QString& html) {
  // A page has only its own stylesheet links, not the one documents are inserted with.
  document()->setDefaultStyleSheet(QString());
  setHtml(WithStyleSheetLinksInHead(html));
  // Kept as given, before the links are moved, so RefreshPage can repeat the same steps.
  pageHtml_ = html;
  source_ = FromQString(html, codePage_);
}

std::string TlxHTMLScroll::BuildStyleSheet() const {
  return ::BuildStyleSheet(HouseStyleTemplate(), style_);
}

QImage TlxHTMLScroll::ServeImage(const QUrl& url) {
  // The view hands names over already resolved against the page's folder.
  if (url.fileName() == QLatin1String("book_gry")) return GreyBookImage();
  std::string path;
  if (url.isLocalFile())
    path = UrlToPath(url);
  else if (url.isRelative())
    path = UrlToPath(PathToUrl(FolderOf(basePath_)).resolved(url));
  else
    return GreyBookImage();  // pictures on the web are not fetched for pages
  if (!FileExists(path) && fetcher_) {
    try {
      fetcher_(path);
    } catch (...) {
      return {};
    }
  }
  QImage image;
  // From the bytes: Qt's file names cannot hold a folder name that is not UTF-8.
  if (FileExists(path) && image.loadFromData(QByteArray::fromStdString(ReadWholeFile(path))))
    return image;
  return GreyBookImage();
}

QVariant TlxHTMLScroll::loadResource(int type, const QUrl& name) {
  const QString text = name.toString();
  if (type == QTextDocument::StyleSheetResource) {
    // Every page linking the house stylesheet gets the generated one; nothing is fetched.
    if (text.endsWith(QLatin1String("vlt.css")))
      return QString::fromStdString(ServedStyleSheet(BuildStyleSheet()));
    return {};
  }
  if (type == QTextDocument::ImageResource) {
    const QImage image = ServeImage(name);
    if (image.isNull()) return {};
    return image;
  }
  return QTextBrowser::loadResource(type, name);
}

void TlxHTMLScroll::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Space) {
    QScrollBar* bar = verticalScrollBar();
    const bool up = (event->modifiers() & Qt::ShiftModifier) && !filename().empty();
    bar->setValue(bar->value() + (up ? -50 : 50));
    AfterScrolling();
    return;
  }
  // The base class moves the view first, so the checks below see the new place. For End it reaches
  // just the end of the loaded text, hence ShowDocumentEnd.
  QTextBrowser::keyPressEvent(event);
  switch (key) {
    case Qt::Key_End:
      if (!filename().empty()) ShowDocumentEnd();
      AfterScrolling();
      break;
    case Qt::Key_Home:
      if (!filename().empty()) ShowDocumentStart();
      AfterScrolling();
      break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down:
      AfterScrolling();
      break;
    default:
      break;
  }
}

void TlxHTMLScroll::wheelEvent(QWheelEvent* event) {
  QTextBrowser::wheelEvent(event);
  AfterScrolling();
}

void TlxHTMLScroll::resizeEvent(QResizeEvent* event) {
  // A resize at either end loads more without any scrolling; loading_ stops the resizes that a
  // load itself causes.
  LoadMoreWhileScrolling();
  QTextBrowser::resizeEvent(event);
}

void TlxHTMLScroll::AfterScrolling() {
  // Loading comes first, because inserted text shifts the positions by which the label is found.
  LoadMoreWhileScrolling();
  UpdatePageLabel();
  emit OnVScroll();
}
