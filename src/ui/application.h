#pragma once

// The desktop side of the program's start: command line, application object,
// normal start and self-check.

#include "service/command_line.h"

#include <QApplication>
#include <QPointer>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlin::ui {

class MainWindow;

inline constexpr const char* VERSION = "1.0.0";

// The desktop command line: documents, --smoke-test, --smoke-report PATH.
struct AppCommand {
    QStringList files;
    bool smoke_test = false;
    std::optional<std::filesystem::path> smoke_report;
    bool help = false;
};

// Parses the arguments after the program name (see read_arguments); long
// options may be shortened to any prefix that matches only one of them.
// Throws UsageError.
AppCommand parse_app_command(const std::vector<std::string>& args);
std::string app_usage();

class Application : public QApplication {
    Q_OBJECT

public:
    Application(int& argc, char** argv);

    QPointer<MainWindow> window;  // set once by the normal start
    QStringList pending_files;    // file-open events before the window exists

    bool event(QEvent* event) override;
};

// Sets the identity, style, font and icon of the application.
void set_up(Application& app);

// Runs the self-check in a temporary folder; throws on any failed check.
void self_check(const std::optional<std::filesystem::path>& report);

// The desktop personality of the executable; returns the exit status.
int run_app(int argc, char** argv);

} // namespace vorlin::ui
