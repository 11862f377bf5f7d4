#include "app/convert_cli.h"

#include "app/cli_report.h"
#include "app/interrupt.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <system_error>

namespace vorlin::cli {
namespace {

constexpr OptionSpec SPECS[] = {
    {"salida", 'o', true},   {"carpeta", 'd', true},          {"formato", 'f', true},
    {"porcentaje", 'p', true}, {"longitud-minima", 'm', true}, {"modo-pdf", 0, true},
    {"ocr", 0, true},        {"json", 0, false},              {"quitar-enfasis", 0, false},
    {"espaciado", 0, true},  {"fondo", 0, true},              {"tamano", 0, true},
    {"recursivo", 'r', false}, {"lista", 0, true},           {"nul", 0, false},
    {"trabajos", 'j', true}, {"informe", 0, true},            {"reanudar", 0, false},
    {"parte", 0, true},
    {"ayuda", 'h', false},
    {"help", 0, false},      {"version", 0, false},
};

constexpr OptionWording WORDING{
    .unknown_long = "Opción desconocida: --{name}.",
    .ambiguous = "La opción --{name} es ambigua.",
    .unknown_short = "Opción desconocida: -{name}.",
    .flag_with_text = "Opción desconocida: {arg}.",
    .missing_value = "La opción --{name} necesita un valor.",
    .unwanted_value = "La opción --{name} no admite valor.",
    .empty_name_begins_all = true, // "--=x" begins every option
};

int parse_int(std::string_view value, std::string_view option)
{
    int result = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
    if (error != std::errc() || end != value.data() + value.size())
        throw UsageError("La opción --" + std::string(option) + " necesita un número entero.");
    return result;
}

// One of the stated names of `Enum`.
template <class Enum>
Enum named(std::string_view value, std::string_view option)
{
    if (const std::optional<Enum> known = parse_name<Enum>(value)) return *known;
    throw UsageError("Valor no válido para --" + std::string(option) + ": «" + std::string(value) + "».");
}

// --parte=I/N: part I (from 0) of N.
Shard parse_shard(std::string_view value)
{
    const auto slash = value.find('/');
    int index = -1, count = 0;
    if (slash != std::string_view::npos) {
        const auto [end_i, error_i] = std::from_chars(value.data(), value.data() + slash, index);
        const auto [end_n, error_n] = std::from_chars(value.data() + slash + 1, value.data() + value.size(), count);
        if (error_i != std::errc() || end_i != value.data() + slash || error_n != std::errc() ||
            end_n != value.data() + value.size())
            index = -1;
    }
    if (index < 0 || count < 1 || count > 100'000 || index >= count)
        throw UsageError("La opción --parte necesita I/N, con I de 0 a N-1 (por ejemplo, --parte=0/4).");
    return {index, count};
}

template <class Value>
Value choose(std::string_view value, std::string_view option,
             std::initializer_list<std::pair<std::string_view, Value>> accepted)
{
    for (const auto& [name, meaning] : accepted)
        if (value == name) return meaning;
    throw UsageError("Valor no válido para --" + std::string(option) + ": «" + std::string(value) + "».");
}

} // namespace

Command parse(const std::vector<std::string_view>& args)
{
    Command command;
    int percent = DEFAULT_OPTIONS.percent();
    int min_length = DEFAULT_OPTIONS.min_length();
    std::optional<std::string> format;
    bool sharded = false;

    read_arguments(args, SPECS, WORDING, [&](const Argument& argument) {
        if (!argument.option) {
            command.inputs.emplace_back(std::string(argument.value));
            return;
        }
        const std::string_view name = argument.option->long_name;
        const std::string_view value = argument.value;
        if (name == "salida") command.output = fs::path(std::string(value));
        else if (name == "carpeta") command.folder = fs::path(std::string(value));
        else if (name == "formato") format = choose<std::string_view>(value, name, {{"docx", ".docx"}, {".docx", ".docx"}, {"pdf", ".pdf"},
                                                                  {".pdf", ".pdf"}, {"html", ".html"}, {".html", ".html"},
                                                                  {"txt", ".txt"}, {".txt", ".txt"}, {"epub", ".epub"}, {".epub", ".epub"},
                                                                  {"original", ".original"}, {".original", ".original"}});
        else if (name == "porcentaje") percent = parse_int(value, name);
        else if (name == "longitud-minima") min_length = parse_int(value, name);
        else if (name == "modo-pdf") command.pdf.pdf_mode = choose<PdfMode>(value, name, {{"conservar", PdfMode::Preserve}, {"preserve", PdfMode::Preserve},
                                                                              {"lectura", PdfMode::Reading}, {"reading", PdfMode::Reading}});
        else if (name == "ocr") command.pdf.ocr = choose<OcrPolicy>(value, name, {{"auto", OcrPolicy::Auto}, {"forzar", OcrPolicy::Force}, {"force", OcrPolicy::Force},
                                                                     {"no", OcrPolicy::Off}, {"off", OcrPolicy::Off}});
        else if (name == "espaciado") command.pdf.look.spacing = named<Spacing>(value, name);
        else if (name == "fondo") command.pdf.look.background = named<Background>(value, name);
        else if (name == "tamano") command.pdf.look.size = named<TextSize>(value, name);
        else if (name == "json") command.json = true;
        else if (name == "quitar-enfasis") command.remove_emphasis = true;
        else if (name == "recursivo") command.batch.recursive = true;
        else if (name == "lista") command.batch.list = fs::path(std::string(value));
        else if (name == "nul") command.batch.nul = true;
        else if (name == "trabajos") {
            command.batch.jobs = parse_int(value, name);
            if (command.batch.jobs < 1 || command.batch.jobs > 64)
                throw UsageError("La opción --trabajos necesita un número de 1 a 64.");
        }
        else if (name == "informe") command.batch.report = fs::path(std::string(value));
        else if (name == "reanudar") command.batch.resume = true;
        else if (name == "parte") { command.batch.shard = parse_shard(value); sharded = true; }
        else if (name == "ayuda" || name == "help") command.help = true;
        else if (name == "version") command.version = true;
    });
    if (command.help || command.version) return command;

    try {
        command.options = Options(percent, min_length);
    } catch (const InvalidArgument& error) {
        throw UsageError(error.what());
    }
    const BatchSettings& batch = command.batch;
    if (command.inputs.empty() && !batch.list) throw UsageError("Indica al menos un documento de entrada.");
    if (batch.nul && !batch.list) throw UsageError("--nul va con --lista.");
    if (batch.resume && !batch.report) throw UsageError("Con --reanudar indica el informe con --informe.");
    if ((batch.recursive || batch.list || batch.jobs || batch.report || sharded) && !command.folder)
        throw UsageError("Con -r, --lista, --trabajos, --informe o --parte indica la carpeta de resultados con -d.");
    if (command.output.has_value() == command.folder.has_value())
        throw UsageError("Indica un archivo de salida (-o) o una carpeta (-d), no ambos.");
    if (command.output && command.inputs.size() > 1)
        throw UsageError("Con -o se convierte un solo documento; para varios usa -d CARPETA.");
    if (command.output && format)
        throw UsageError("Con -o el formato lo da la extensión del archivo de salida; --formato va con -d.");
    if (format) command.extension = *format;
    if (command.remove_emphasis && !command.output)
        throw UsageError("Con --quitar-enfasis indica el archivo de salida con -o.");
    return command;
}

const char* const HELP = R"(Uso: vorlin-convert [opciones] ENTRADA… (-o SALIDA | -d CARPETA)
     vorlin-convert [opciones] -r CARPETA… -d CARPETA [--informe=INFORME.jsonl]

Crea versiones de lectura de documentos .docx, .odt, .fodt, .pdf, .txt
y .md y de libros .epub: en cada palabra, la parte inicial de sus letras
va en negrita. Nunca sobrescribe un archivo.

Salida:
  -o, --salida=ARCHIVO        resultado de una sola ENTRADA; su extensión
                              (.docx, .pdf, .html, .txt o, para un libro,
                              .epub, para un OpenDocument, .odt o .fodt)
                              elige el formato
  -d, --carpeta=CARPETA       carpeta para los resultados, con nombres
                              libres «nombre_vorlin»
  -f, --formato=FORMATO       con -d: docx (por defecto), pdf, html, txt,
                              epub u original (el mismo tipo que el
                              documento)
Énfasis:
  -p, --porcentaje=N          parte de cada palabra en negrita, de 20 a 70
                              (por defecto 40)
  -m, --longitud-minima=N     longitud mínima de palabra con énfasis, de 1
                              a 100 (por defecto 1)
PDF:
      --modo-pdf=MODO         conservar (por defecto): copia del PDF original
                              con énfasis; lectura: documento de lectura
      --ocr=POLÍTICA          reconocimiento de texto: auto (por defecto),
                              forzar o no
Lectura (solo en los resultados PDF de lectura y HTML):
      --espaciado=ESPACIADO   normal (por defecto), amplio (los valores de
                              espaciado de texto de WCAG 2.1) o muy-amplio
      --fondo=COLOR           color de página: blanco (por defecto), crema,
                              melocoton, naranja o amarillo
      --tamano=TAMAÑO         tamaño de letra: normal (por defecto), grande
                              o muy-grande
Libros y documentos OpenDocument:
      --quitar-enfasis        con -o: devuelve un libro .epub o un documento
                              .odt o .fodt convertido antes a su estado
                              original, byte a byte; si no es posible, un
                              aviso lo dice y vuelve el contenido de cada
                              parte
Archivos enteros (con -d):
  -r, --recursivo             convierte los documentos de las CARPETAS de
                              entrada y de sus subcarpetas; cada resultado
                              va al mismo lugar relativo dentro de -d (que,
                              si está dentro, no se recorre). Los archivos
                              de otros tipos se omiten y se nombran con su
                              motivo; los enlaces no se siguen fuera de la
                              carpeta
      --lista=ARCHIVO         lee las entradas de ARCHIVO (o - para la
                              entrada estándar), una por línea
      --nul                   con --lista: entradas separadas por NUL
                              (find -print0)
  -j, --trabajos=N            documentos a la vez, de 1 a 64 (por defecto,
                              uno por cada dos núcleos: cada PDF reconoce
                              dos páginas a la vez)
      --informe=ARCHIVO       añade una línea JSON por documento terminado:
                              origen, tamaño, SHA-256, destino, estado,
                              palabras, avisos, mensaje de error, páginas y
                              páginas con OCR de los PDF, segundos; y una
                              por archivo omitido, con su motivo
      --reanudar              con --informe: omite los documentos que el
                              informe ya da por convertidos con el mismo
                              contenido y las mismas opciones
      --parte=I/N             convierte solo la parte I (de 0 a N-1) de N:
                              cada ruta relativa cae siempre en la misma
                              parte, en cualquier máquina
Otras:
      --json                  escribe el resultado como JSON en la salida
                              estándar
  -h, --ayuda                 muestra esta ayuda
      --version               muestra la versión

Las opciones largas pueden abreviarse mientras no sean ambiguas.
Ctrl+C cancela: los resultados ya terminados se conservan.

Estado de salida:
  0    todo se convirtió (los omitidos no cuentan como fallos)
  1    algún documento falló
  2    error de uso
  130  cancelado (Ctrl+C)
Con -d, una última línea resume: convertidos, con avisos, fallidos,
omitidos y segundos.
)";

int run(int argc, char** argv)
{
    Command command;
    try {
        command = parse(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << "vorlin-convert: " << error.what() << "\n"
                  << "Prueba «vorlin-convert --ayuda» para más información.\n";
        return USAGE;
    }
    if (command.help) {
        std::cout << HELP;
        return OK;
    }
    if (command.version) {
        std::cout << "vorlin-convert " << VORLIN_VERSION << "\n";
        return OK;
    }

    // Folders that runs killed here before left behind (a session's pages,
    // a half-made result) go first.
    const fs::path destination = command.output ? command.output->parent_path() : *command.folder;
    remove_leftovers(destination.empty() ? fs::path(".") : destination);

    InterruptGuard interrupt;
    ProgressBar bar(std::cerr);
    const CancelPredicate cancel = [&interrupt] { return interrupt.requested(); };
    const ProgressCallback progress = [&bar](int value) { bar.update(value); };

    if (command.output) {
        try {
            const Result result =
                command.remove_emphasis
                    ? remove_emphasis(command.inputs.front(), *command.output, cancel, progress)
                    : convert(command.inputs.front(), *command.output, command.options, cancel, progress, command.pdf);
            bar.finish();
            print_result(std::cout, result, command.json);
            return OK;
        } catch (const ConversionError& error) {
            bar.finish();
            print_failure(std::cout, std::cerr, command.inputs.front(), error.what(),
                          dynamic_cast<const Cancelled*>(&error) != nullptr, command.json);
            return dynamic_cast<const Cancelled*>(&error) ? CANCELLED : FAILED;
        } catch (const std::exception& error) {
            bar.finish();
            print_failure(std::cout, std::cerr, command.inputs.front(), user_message(error), false, command.json);
            return FAILED;
        }
    }

    // Drop trailing "." components only: ".." must stay, as it may follow a link.
    fs::path folder = fs::absolute(*command.folder);
    while (folder.has_relative_path() && (folder.filename() == "." || folder.filename().empty()))
        folder = folder.parent_path();
    std::vector<fs::path> named = command.inputs;
    if (const std::optional<fs::path>& list = command.batch.list) {
        try {
            std::ifstream file;
            if (*list != "-") {
                file.open(*list, std::ios::binary);
                if (!file) throw std::runtime_error("No se puede leer la lista " + list->string() + ".");
            }
            const std::vector<fs::path> listed = read_list(*list == "-" ? std::cin : file, command.batch.nul);
            named.insert(named.end(), listed.begin(), listed.end());
        } catch (const std::exception& error) {
            std::cerr << "vorlin-convert: " << error.what() << "\n";
            return USAGE;
        }
    }
    Batch batch;
    batch.inputs = gather_inputs(named, command.batch.recursive, folder);
    batch.folder = folder;
    batch.extension = command.extension;
    batch.options = command.options;
    batch.settings = command.pdf;
    batch.workers = command.batch.jobs;
    batch.make_folders = true;
    batch.journal = command.batch.report;
    batch.resume = command.batch.resume;
    batch.shard = command.batch.shard;
    BatchEvents events;
    events.ended = [&progress](std::size_t, std::size_t ended, std::size_t count) {
        report(progress, int(ended * 100 / std::max<std::size_t>(1, count)));
    };
    BatchOutcome outcome;
    try {
        outcome = run_batch(batch, events, cancel);
    } catch (const std::exception& error) {
        // A failure no document owns (the report cannot be written).
        bar.finish();
        std::cerr << "vorlin-convert: " << user_message(error) << "\n";
        return FAILED;
    }
    bar.finish();
    print_batch(std::cout, std::cerr, outcome.batch, outcome.skipped_files, command.json);
    print_summary(std::cerr, outcome.converted, outcome.with_warnings, outcome.failed, outcome.skipped,
                  outcome.seconds);
    if (outcome.batch.cancelled) return CANCELLED;
    return outcome.batch.errors.empty() ? OK : FAILED;
}

} // namespace vorlin::cli
