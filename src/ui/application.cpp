#include "ui/application.h"

#include "core/resources.h"
#include "ui/main_window.h"
#include "ui/single_instance.h"

#include <QFileOpenEvent>
#include <QSocketNotifier>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QStyleFactory>
#include <QTimer>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <iostream>

namespace vorlin::ui {

namespace {

constexpr OptionSpec OPTIONS[] = {
    {"smoke-test", 0, false}, {"smoke-report", 0, true}, {"ayuda", 'h', false}, {"help", 0, false}};

constexpr OptionWording WORDING{
    .unknown_long = "opción desconocida: {arg}",
    .ambiguous = "opción ambigua: {arg}",
    .unknown_short = "opción desconocida: {arg}",
    .flag_with_text = "opción desconocida: {arg}",
    .missing_value = "--{name} necesita una ruta",
    .unwanted_value = "--{name} no admite valor",
};

} // namespace

AppCommand parse_app_command(const std::vector<std::string>& args)
{
    const std::vector<std::string_view> views(args.begin(), args.end());
    AppCommand command;
    read_arguments(views, OPTIONS, WORDING, [&command](const Argument& argument) {
        const std::string_view name = argument.option ? argument.option->long_name : std::string_view();
        if (!argument.option)
            command.files << QString::fromUtf8(argument.value.data(), qsizetype(argument.value.size()));
        else if (name == "smoke-report")
            command.smoke_report = std::filesystem::path(std::string(argument.value));
        else if (name == "smoke-test")
            command.smoke_test = true;
        else if (name == "ayuda" || name == "help")
            command.help = true;
    });
    return command;
}

std::string app_usage()
{
    return "Uso: vorlin-reader [opciones] [DOCUMENTO…]\n"
           "\n"
           "Vorlin Reader: abre la ventana con los DOCUMENTOS en la lista.\n"
           "\n"
           "Opciones:\n"
           "  -h, --ayuda           muestra esta ayuda y termina\n"
           "      --smoke-test      comprueba la instalación de principio a fin y termina\n"
           "      --smoke-report=RUTA\n"
           "                        con --smoke-test, escribe el informe en RUTA\n"
           "\n"
           "Las opciones largas pueden abreviarse mientras no sean ambiguas; --help\n"
           "equivale a --ayuda.\n";
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        const QString file = static_cast<QFileOpenEvent*>(event)->file();
        if (window)
            window->set_files({file}, true);
        else
            pending_files << file;
        return true;
    }
    return QApplication::event(event);
}

namespace {

// Our own wording of a few of Qt's words, looked up before Qt's Spanish
// catalogue: the summary's details button as the program's other buttons
// write it.
class Wording : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* = nullptr, int = -1) const override
    {
        if (qstrcmp(context, "QMessageBox") != 0) return {};
        if (qstrcmp(source, "Show Details...") == 0) return QStringLiteral("Mostrar detalles…");
        if (qstrcmp(source, "Hide Details...") == 0) return QStringLiteral("Ocultar detalles…");
        return {};
    }
};

} // namespace

void set_up(Application& app)
{
    QApplication::setApplicationName("Vorlin Reader");
    QApplication::setOrganizationName("VorlinReader");
    QApplication::setApplicationVersion(VERSION);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
#ifdef Q_OS_WIN
    QApplication::setFont(QFont("Segoe UI", 10));
#else
    QApplication::setFont(QFont(".AppleSystemUIFont", 10));
#endif
    app.setWindowIcon(QIcon(QString::fromStdString(resource_path("icon.svg").string())));

    // The program speaks Spanish only, so Qt's own words (standard buttons,
    // file dialogs, "Mostrar detalles…") do too, whatever the system's
    // language.
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    QLocale::setDefault(spanish);
    auto* translator = new QTranslator(&app);
    if (translator->load(spanish, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
    QCoreApplication::installTranslator(new Wording(&app));
}

#ifndef Q_OS_WIN
namespace {

// The system's requests to end the program (logout, shutdown, kill, Ctrl+C
// in a terminal) arrive as signals: the handler only writes to a pipe, and
// the event loop reads it and ends the session in order.
int end_requests[2] = {-1, -1};

extern "C" void on_end_request(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = write(end_requests[1], &byte, 1);
    errno = saved;
}

void end_on_signals(Application& app)
{
    if (pipe2(end_requests, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(end_requests[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        while (read(end_requests[0], &byte, 1) > 0) {}
        if (app.window)
            app.window->end_session();
        else
            QApplication::quit();
    });
    struct sigaction action{};
    action.sa_handler = on_end_request;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

} // namespace
#else
void end_on_signals(Application&) {}
#endif

int run_app(int argc, char** argv)
{
    AppCommand command;
    try {
        command = parse_app_command(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << app_usage() << "\nvorlin-reader: " << error.what() << "\n";
        return 2;
    }
    if (command.help) {
        std::cout << app_usage();
        return 0;
    }

    // The toolkit sees the program name only, never the user's arguments.
    static int app_argc = 1;
    static char* app_argv[] = {argv[0], nullptr};
    Application app(app_argc, app_argv);
    set_up(app);

    if (command.smoke_test) {
        self_check(command.smoke_report);
        return 0;
    }

    // A program already running in this session takes the documents (and
    // is brought forward); this start ends there.
    SingleInstance instance;
    if (!instance.claim(command.files + app.pending_files)) return 0;

    auto* window = new MainWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    app.window = window;
    QObject::connect(&instance, &SingleInstance::files_received, &app, [&app](const QStringList& files) {
        if (app.window) app.window->receive_files(files);
    });
    end_on_signals(app);
    window->show();
    const QStringList start = !command.files.isEmpty() ? command.files : app.pending_files;
    if (!start.isEmpty()) QTimer::singleShot(0, window, [window, start] { window->set_files(start, false); });
    const int status = QApplication::exec();
    delete app.window.data(); // still there when the loop was left without closing it
    return status;
}

} // namespace vorlin::ui
