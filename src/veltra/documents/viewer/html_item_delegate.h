#pragma once
// Draws a tree row's caption as HTML (bold found words, grey counts, italic titles), for the
// library view and the results view alike.
#include <QStyledItemDelegate>

class THtmlItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // The caption is read from this role; the display role keeps the plain text that
  // keyboard search and screen readers use.
  static constexpr int kHtmlRole = Qt::UserRole + 100;

  explicit THtmlItemDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
