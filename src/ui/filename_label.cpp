#include "ui/filename_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace vorlin::ui {

FilenameLabel::FilenameLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void FilenameLabel::set_filename(const QString& text)
{
    full_text = text;
    setToolTip(text);
    // Read out whole, not as the shortened text on screen.
    setAccessibleName(text);
    elide();
}

void FilenameLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void FilenameLabel::elide() { setText(fontMetrics().elidedText(full_text, Qt::ElideMiddle, width())); }

} // namespace vorlin::ui
