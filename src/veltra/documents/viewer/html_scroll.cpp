#include "veltra/documents/viewer/html_scroll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextDocument>
#include <QUrl>
#include <fstream>

#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/resources/resources.h"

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
  if (HasProgramResource("ID_VELTRA_CSS")) return ReadProgramResource("ID_VELTRA_CSS");
  QFile file(":/veltra/viewer/vlt.css");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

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
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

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
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  setPalette(p);
  const int mhz = ProcessorMhz();
  halfWidth_ = mhz > 0 ? 5 * mhz : 10000;
  connect(this, qOverload<const QUrl&>(&QTextBrowser::highlighted), this,
          [this](const QUrl& link) { hoveredLink_ = link.toString(); });
  connect(verticalScrollBar(), &QScrollBar::sliderReleased, this,
          [this] { emit OnAfterVScroll(); });
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
    if (action != QAbstractSlider::SliderMove) emit OnVScroll();
  });
}

void TlxHTMLScroll::ResetViewer() {
  filename_.clear();
  hitWords_.clear();
  loadedHtml_.clear();
  partStart_ = partLength_ = fileSize_ = hitOffset_ = hitLength_ = 0;
  topPosition_ = -1;
  pageLabel_.clear();
  scrambled_ = false;
  clear();
}

void TlxHTMLScroll::SetBasePath(const std::string& path) {
  basePath_ = path;
  document()->setBaseUrl(QUrl::fromLocalFile(PathToQString(FolderOf(path))));
}

void TlxHTMLScroll::SetSelectionAllowed(bool allowed) {
  setTextInteractionFlags(allowed ? Qt::TextBrowserInteraction
                                  : Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

void TlxHTMLScroll::SetScrollBarsShown(bool vertical, bool horizontal) {
  setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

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
  if (polish) text = polish(text);
  const bool utf8 = text.find("charset=utf-8") != std::string::npos ||
                    text.find("charset=UTF-8") != std::string::npos;
  LoadHtml(utf8 ? QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                : ToQString(text, codePage));
  return true;
}

void TlxHTMLScroll::LoadStartPage(const QString& html) {
  ResetViewer();
  SetScrollBarsShown(false, false);
  SetSelectionAllowed(false);
  LoadHtml(html);
}

void TlxHTMLScroll::LoadHtml(const QString& html) {
  setHtml(WithStyleSheetLinksInHead(html));
}

std::string TlxHTMLScroll::BuildStyleSheet() const {
  return ::BuildStyleSheet(HouseStyleTemplate(), style_);
}

QImage TlxHTMLScroll::ServeImage(const QUrl& url) {
  // The view hands names over already resolved against the page's folder.
  if (url.fileName() == QLatin1String("book_gry")) return GreyBookImage();
  QString full;
  if (url.isLocalFile())
    full = url.toLocalFile();
  else if (url.isRelative())
    full = PathToQString(FolderOf(basePath_)) + url.path();
  else
    return GreyBookImage();  // pictures on the web are not fetched for pages
  full = QDir::cleanPath(full);
  const std::string path = QStringToPath(full);
  if (!FileExists(path) && fetcher_) {
    try {
      fetcher_(path);
    } catch (...) {
      return {};
    }
  }
  QImage image;
  if (FileExists(path) && image.load(full)) return image;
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
    const bool up = (event->modifiers() & Qt::ShiftModifier) && !filename_.empty();
    bar->setValue(bar->value() + (up ? -50 : 50));
    emit OnVScroll();
    return;
  }
  QTextBrowser::keyPressEvent(event);
  switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Up:
    case Qt::Key_Down:
      emit OnVScroll();
      break;
    default:
      break;
  }
}

void TlxHTMLScroll::wheelEvent(QWheelEvent* event) {
  QTextBrowser::wheelEvent(event);
  emit OnVScroll();
}
