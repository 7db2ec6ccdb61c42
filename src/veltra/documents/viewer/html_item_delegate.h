#pragma once
// Draws a tree row's caption as HTML (bold found words, grey counts, italic titles), for the
// library view and the results view alike.
#include <QHash>
#include <QStyledItemDelegate>
#include <memory>

class QTextDocument;

class THtmlItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // The caption is read from this role; the display role keeps the plain text that
  // keyboard search and screen readers use.
  static constexpr int kHtmlRole = Qt::UserRole + 100;

  explicit THtmlItemDelegate(QObject* parent = nullptr);
  ~THtmlItemDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The caption laid out in the row's font (and, selected, in the selection's text colour).
  const QTextDocument& Laid(const QStyleOptionViewItem& option, const QString& html,
                            bool selected) const;

  // A tree repaints its rows whenever rows are added, several times a second while a search
  // lists its books: the same few screens of captions are laid out once, not at each paint.
  static constexpr int kMostLaid = 256;
  mutable QHash<QString, std::shared_ptr<QTextDocument>> laid_;
};
