#pragma once

#include <QLabel>

namespace vorlin::ui {

// A label that shows its text elided in the middle, so that a long file name
// never widens the layout.
class FilenameLabel : public QLabel {
    Q_OBJECT

public:
    explicit FilenameLabel(QWidget* parent = nullptr);

    QString full_text;
    // Stores the text, sets it as the tooltip and the accessible name, and
    // re-elides.
    void set_filename(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
};

} // namespace vorlin::ui
