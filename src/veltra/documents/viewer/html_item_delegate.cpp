/*
 * Draws a row in two passes: the style paints everything except the text, then a laid-out
 * QTextDocument is drawn into the rectangle the style reserves for text. Painting and measuring
 * both get that document from one cache, so a row measured first can be painted without a second
 * layout. A document taken from the cache must be used before the next one is asked for, since
 * that call may empty the cache.
 */
#include "veltra/documents/viewer/html_item_delegate.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace {

// A row without HTML falls back to its display text, escaped so that "a<b" shows as written.
QString CaptionOf(const QModelIndex& index) {
  const QVariant html = index.data(THtmlItemDelegate::kHtmlRole);
  if (html.isValid()) return html.toString();
  return index.data(Qt::DisplayRole).toString().toHtmlEscaped();
}

void SetUp(QTextDocument& doc, const QStyleOptionViewItem& option, const QString& html) {
  doc.setDocumentMargin(1);
  doc.setDefaultFont(option.font);
  doc.setHtml(html);
}

}  // namespace

THtmlItemDelegate::THtmlItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

THtmlItemDelegate::~THtmlItemDelegate() = default;

const QTextDocument& THtmlItemDelegate::Laid(const QStyleOptionViewItem& option,
                                             const QString& html, bool selected) const {
  const QColor highlighted = option.palette.color(QPalette::HighlightedText);
  // The control characters keep the parts of the key apart. The highlight colour is part of a
  // selected key, so a palette change makes a new entry.
  const QString key = option.font.key() +
                      (selected ? "\x1f" + highlighted.name(QColor::HexArgb) : QString("\x1e")) +
                      '\x1d' + html;
  if (const auto it = laid_.constFind(key); it != laid_.constEnd()) return **it;
  // At 256 entries everything is dropped at once, which ends the life of documents returned
  // earlier.
  if (laid_.size() >= kMostLaid) laid_.clear();
  auto doc = std::make_shared<QTextDocument>();
  SetUp(*doc, option, html);
  // On the selection's colour a caption's own colours (the grey hit count) are hard to read.
  if (selected) {
    QTextCursor all(doc.get());
    all.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setForeground(highlighted);
    all.mergeCharFormat(format);
  }
  doc->size();  // laid out now, once
  return *laid_.insert(key, std::move(doc)).value();
}

void THtmlItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString html = CaptionOf(index);
  // The style draws the selection, focus frame, check box and picture; the text is ours.
  opt.text.clear();
  QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

  const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
  QAbstractTextDocumentLayout::PaintContext context;
  const bool selected = opt.state & QStyle::State_Selected;
  context.palette.setColor(
      QPalette::Text, opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  const QTextDocument& doc = Laid(opt, html, selected);
  painter->save();
  // Centres the caption: 24 pixels of room and a height of 18 give an offset of 3. A taller
  // caption starts at the top and is clipped below.
  const int top = textRect.top() + std::max(0, (textRect.height() - int(doc.size().height())) / 2);
  painter->translate(textRect.left(), top);
  painter->setClipRect(QRect(0, 0, textRect.width(), textRect.height()));
  doc.documentLayout()->draw(painter, context);
  painter->restore();
}

QSize THtmlItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // Selection changes only the colour, so the unselected layout measures both states.
  const QTextDocument& doc = Laid(opt, CaptionOf(index), false);
  const QSize base = QStyledItemDelegate::sizeHint(option, index);
  const int iconWidth =
      opt.features & QStyleOptionViewItem::HasDecoration ? opt.decorationSize.width() + 6 : 0;
  // An ideal width of 100.7 with a 16-pixel icon gives 100 + 22 + 4 = 126.
  return QSize(int(doc.idealWidth()) + iconWidth + 4,
               std::max(base.height(), int(doc.size().height())));
}
