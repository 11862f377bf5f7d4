/*
 * Answers the window's dialogs from values a test sets beforehand and keeps the arguments the test
 * may want to check. An object installs itself through Dialogs::install on construction and
 * installs null on destruction, so it has to outlive the code that asks. The next_ members stay in
 * force until the test changes them, and the vectors grow call by call until the test clears them.
 * A question can also run a callback while it counts as open, which lets a withdrawal happen in
 * the middle of it.
 */
#pragma once

// Answers the window's dialogs in tests and records what was asked.

#include "ui/dialogs.h"

#include <QDialog>
#include <QUrl>

#include <functional>
#include <vector>

namespace vorlin::ui::test {

class FakeDialogs : public Dialogs {
public:
    FakeDialogs() { Dialogs::install(this); }
    ~FakeDialogs() override { Dialogs::install(nullptr); }

    struct Box {
        QString title, text;
    };
    std::vector<Box> warnings, informations;
    struct Summary {
        QString text, informative, details;
        bool results = false;
    };
    std::vector<Summary> summaries;
    SummaryChoice next_choice = SummaryChoice::Close;
    std::vector<Box> questions;
    bool next_answer = true;
    // Runs while a question is open (the test lets a job end meanwhile).
    std::function<void()> while_asking;
    int withdrawn = 0; // questions withdrawn while open
    std::vector<Box> offers; // "Mostrar en la carpeta" offered
    bool next_offer = false;
    // The desktop has no application for these (compared as local files).
    QStringList unopenable;
    QString next_save;
    QString proposed_save, save_filter;
    std::vector<QUrl> opened;
    QStringList next_files;
    QString next_folder;
    QString asked_folder;
    // By default the dialog is never shown and the answer is false, so no modal loop can block a
    // test.
    std::function<bool(QDialog&)> on_dialog = [](QDialog&) { return false; };

    QStringList open_files(QWidget*, const QString&, const QString& folder, const QString&) override
    {
        asked_folder = folder;
        return next_files;
    }
    QString existing_folder(QWidget*, const QString&, const QString& folder) override
    {
        asked_folder = folder;
        return next_folder;
    }
    QString save_file(QWidget*, const QString&, const QString& proposed, const QString& filter) override
    {
        proposed_save = proposed;
        save_filter = filter;
        return next_save;
    }
    SummaryChoice summary(QWidget*, const QString&, const QString& text, const QString& informative,
                          const QString& details, bool results) override
    {
        summaries.push_back({text, informative, details, results});
        return next_choice;
    }
    bool question(QWidget*, const QString& title, const QString& text) override
    {
        questions.push_back({title, text});
        asking_ = true;
        // Taken before the callback so that only a withdrawal during this question counts: 1
        // before and 2 after gives false, even with next_answer true.
        const int before = withdrawn;
        if (while_asking) while_asking();
        asking_ = false;
        return withdrawn == before && next_answer;
    }
    void withdraw_question() override
    {
        // Outside a question this changes nothing.
        if (asking_) ++withdrawn;
    }
    bool offer_folder(QWidget*, const QString& title, const QString& text) override
    {
        offers.push_back({title, text});
        return next_offer;
    }
    void warning(QWidget*, const QString& title, const QString& text) override { warnings.push_back({title, text}); }
    void information(QWidget*, const QString& title, const QString& text) override
    {
        informations.push_back({title, text});
    }
    bool run(QDialog& dialog) override { return on_dialog(dialog); }
    bool open_url(const QUrl& url) override
    {
        opened.push_back(url);
        // The URL is recorded even when this answers false.
        return !unopenable.contains(url.toLocalFile());
    }

private:
    bool asking_ = false;
};

} // namespace vorlin::ui::test
