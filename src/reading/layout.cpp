#include "reading/reading_pdf.h"
#include "reading/blocks.h"

#include "core/emphasis.h"
#include "core/limits.h"
#include "word/docx.h"
#include "archive/xml.h"
#include "archive/zip.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace vorlin::reading {
namespace {

// A4 in points, margins 22/22/21/22 mm.
constexpr double MM = 72.0 / 25.4;
constexpr double PAGE_W = 595.28;
constexpr double PAGE_H = 841.89;
constexpr double LEFT = 22 * MM;
constexpr double TOP = 21 * MM;
constexpr double BOTTOM = PAGE_H - 22 * MM;
constexpr double FRAME_W = PAGE_W - 44 * MM;
constexpr double CELL_PAD = 7;
constexpr double TABLE_AFTER = 12;
constexpr double GRID = 0.5;

// The most letter spacing a reading PDF takes, in font sizes: words stayed
// whole in pdftotext up to 0.05 (a 5,000-word text) and broke from 0.06.
constexpr double LETTER_MOST = 0.04;

const char* const LAYOUT_FAILED =
    "No se pudo ajustar el documento al PDF de lectura. Prueba a simplificar las tablas o exporta a Word.";

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescriptionFree {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
struct CairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

using Layout = std::unique_ptr<PangoLayout, GObjectUnref>;

// A run of code points with no white space between them that is longer than
// this is longer than any line. Pango shapes again what is left of a run at
// every line it breaks in it, and sums a run's width in an int, so such a
// word is laid out a window at a time: each window begins at a line start
// and gives all its lines but its last, which may stop at the window's end.
constexpr std::size_t LONG_WORD = 1000;
constexpr std::size_t WINDOW = 512;

// The pieces as one Pango layout, broken into lines at `width`.
Layout lay_out(PangoContext* context, const Style& style, const std::vector<Piece>& pieces, double width)
{
    Layout layout(pango_layout_new(context));
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), std::string(FONT).c_str());
    pango_font_description_set_weight(font.get(), style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font.get(), style.size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    const std::string text = markup(pieces, style);
    pango_layout_set_markup(layout.get(), text.c_str(), static_cast<int>(text.size()));
    return layout;
}

// The white space that markup() collapses: a word ends there.
bool collapsible(char32_t c) { return c != 0x00A0 && u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Positions in a paragraph's pieces, in code points; a forced line break
// counts as one.
class Units {
public:
    struct Range {
        std::size_t from, to;
    };

    explicit Units(const std::vector<Piece>& content) : content_(&content)
    {
        starts_.reserve(content.size() + 1);
        std::size_t at = 0;
        for (const Piece& piece : content) {
            starts_.push_back(at);
            at += length(piece);
        }
        starts_.push_back(at);
    }

    std::size_t size() const { return starts_.back(); }
    const std::vector<Piece>& content() const { return *content_; }

    // The pieces of [from, to), each cut to its share of it.
    std::vector<Piece> slice(std::size_t from, std::size_t to) const
    {
        std::vector<Piece> out;
        for (std::size_t p = piece_at(from); p < content_->size() && starts_[p] < to; ++p) {
            const Piece& piece = (*content_)[p];
            if (length(piece) == 0) continue;
            Piece part{{}, piece.bold, piece.italic, piece.underline, piece.line_break, piece.page_break};
            if (!piece.line_break) {
                const std::size_t begin = std::max(from, starts_[p]) - starts_[p];
                const std::size_t end = std::min(to, starts_[p + 1]) - starts_[p];
                part.text = piece.text.substr(begin, end - begin);
            }
            out.push_back(std::move(part));
        }
        return out;
    }

    // The code points of [from, to), a forced break as a line feed.
    std::u32string text(std::size_t from, std::size_t to) const
    {
        std::u32string out;
        for (const Piece& piece : slice(from, to)) out += piece.line_break ? U"\n" : piece.text;
        return out;
    }

    // The runs of more than LONG_WORD code points that are neither white
    // space that markup collapses nor forced breaks, in order.
    std::vector<Range> long_words() const
    {
        std::vector<Range> out;
        std::size_t start = 0;
        const auto close = [&](std::size_t at) {
            if (at - start > LONG_WORD) out.push_back({start, at});
            start = at + 1;
        };
        for (std::size_t p = 0; p < content_->size(); ++p) {
            const Piece& piece = (*content_)[p];
            if (piece.line_break) {
                close(starts_[p]);
                continue;
            }
            for (std::size_t i = 0; i < piece.text.size(); ++i)
                if (collapsible(piece.text[i])) close(starts_[p] + i);
        }
        if (size() - start > LONG_WORD) out.push_back({start, size()});
        return out;
    }

private:
    static std::size_t length(const Piece& piece) { return piece.line_break ? 1 : piece.text.size(); }

    // The first piece that holds `at` or follows it.
    std::size_t piece_at(std::size_t at) const
    {
        const auto after = std::upper_bound(starts_.begin(), starts_.end() - 1, at);
        return static_cast<std::size_t>(after - starts_.begin()) - (after == starts_.begin() ? 0 : 1);
    }

    const std::vector<Piece>* content_;
    std::vector<std::size_t> starts_;
};

// Code points of `text` before its byte `index`.
std::size_t code_points(const char* text, int index)
{
    std::size_t count = 0;
    for (int i = 0; i < index; ++i) count += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return count;
}

// One paragraph broken into lines at a width. A paragraph without long words
// is one layout; one with long words is laid out in parts, each begun at a
// line start, and one part at a time: the part last used stays laid out.
class Lines {
public:
    Lines(PangoContext* context, const Paragraph& paragraph, double width, const CancelPredicate& cancel)
        : style(paragraph.style), context_(context), width_(width), units_(paragraph.content)
    {
        const std::vector<Units::Range> words = units_.long_words();
        if (words.empty()) {
            Layout layout = lay_out(context_, *style, paragraph.content, width_);
            const int total = std::max(1, pango_layout_get_line_count(layout.get()));
            add({0, units_.size(), 0, total}, std::move(layout));
            return;
        }
        std::size_t pos = 0, next = 0; // `next`: the first long word not yet left
        while (pos < units_.size()) {
            check_cancel(cancel);
            if (next < words.size() && pos >= words[next].from && words[next].to - pos > WINDOW) {
                // A window inside the word: its lines but the last.
                const std::size_t to = cluster_end(pos, pos + WINDOW, words[next].to);
                Layout layout = lay_out(context_, *style, units_.slice(pos, to), width_);
                const int total = pango_layout_get_line_count(layout.get());
                const int keep = std::max(1, total - 1);
                const std::size_t end =
                    total < 2 ? to
                              : pos + code_points(pango_layout_get_text(layout.get()),
                                                  pango_layout_get_line_readonly(layout.get(), total - 1)->start_index);
                add({pos, end, count, keep}, std::move(layout));
                pos = end;
                continue;
            }
            // The end of a long word, or none, and the text up to the next one,
            // which starts on a line of its own: an empty last line here is
            // where it starts.
            if (next < words.size() && pos >= words[next].from) ++next;
            const std::size_t to = next < words.size() ? words[next].from : units_.size();
            Layout layout = lay_out(context_, *style, units_.slice(pos, to), width_);
            int keep = pango_layout_get_line_count(layout.get());
            if (to < units_.size() && pango_layout_get_line_readonly(layout.get(), keep - 1)->length == 0) --keep;
            if (keep > 0) add({pos, to, count, keep}, std::move(layout));
            pos = to;
        }
        count = std::max(1, count);
    }

    const Style* style;
    int count = 0;
    double height() const { return count * style->leading; }

    // The line `index` of the paragraph, laid out again if its part is not the
    // one laid out; null when there is no such line.
    PangoLayoutLine* line(int index) const
    {
        if (index < 0 || parts_.empty() || index >= parts_.back().first + parts_.back().count) return nullptr;
        const Part& held = parts_[cached_.part];
        if (index < held.first || index >= held.first + held.count) {
            const auto after = std::upper_bound(parts_.begin(), parts_.end(), index,
                                                [](int i, const Part& part) { return i < part.first; });
            const std::size_t part = static_cast<std::size_t>(after - parts_.begin()) - 1;
            cached_.layout = lay_out(context_, *style, units_.slice(parts_[part].from, parts_[part].to), width_);
            keep_cached(part);
        }
        return cached_.lines[static_cast<std::size_t>(index - parts_[cached_.part].first)];
    }

private:
    struct Part {
        std::size_t from, to; // in code points of the paragraph
        int first;            // the paragraph's index of its first line
        int count;            // the lines it gives
    };

    // The end of the grapheme cluster that ends at `limit` or last before it,
    // for a window from `from` (a cluster's start) inside a word ending at `word_end`.
    std::size_t cluster_end(std::size_t from, std::size_t limit, std::size_t word_end) const
    {
        const std::u32string text = units_.text(from, std::min(word_end, limit + MAX_CLUSTER));
        std::size_t end = 0;
        for (const std::size_t boundary : GRAPHEMES.boundaries(text))
            if (boundary <= limit - from) end = boundary;
        return end > 0 ? from + end : limit;
    }

    void add(const Part& part, Layout layout)
    {
        parts_.push_back(part);
        count = part.first + part.count;
        cached_.layout = std::move(layout);
        keep_cached(parts_.size() - 1);
    }

    // Records the lines of the cached layout, the layout of part `index`.
    void keep_cached(std::size_t index) const
    {
        cached_.part = index;
        cached_.lines.clear();
        for (GSList* item = pango_layout_get_lines_readonly(cached_.layout.get()); item; item = item->next)
            cached_.lines.push_back(static_cast<PangoLayoutLine*>(item->data));
    }

    PangoContext* context_;
    double width_;
    Units units_;
    std::vector<Part> parts_;
    struct Cache {
        std::size_t part = 0;
        Layout layout;
        std::vector<PangoLayoutLine*> lines;
    };
    mutable Cache cached_;
};

// The lines of a table cell, each with its offset from the cell's top.
struct CellLine {
    const Lines* paragraph;
    int index;
    double offset;
};

class Writer {
public:
    Writer(cairo_t* cr, PangoContext* context, const CancelPredicate& cancel, std::function<void()> after_block,
           Background background)
        : cr_(cr), context_(context), cancel_(cancel), after_block_(std::move(after_block)), background_(background)
    {
    }

    Lines lines(const Paragraph& paragraph, double width) { return Lines(context_, paragraph, width, cancel_); }

    void new_page()
    {
        if (page_ > 0) cairo_show_page(cr_);
        ++page_;
        check_cancel(cancel_);
        if (background_ != Background::White) {
            const Rgb colour = page_colour(background_);
            cairo_save(cr_);
            cairo_set_source_rgb(cr_, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
            cairo_paint(cr_);
            cairo_restore(cr_);
        }
        y_ = TOP;
        draw_page_number();
    }

    bool at_top() const { return y_ <= TOP + 0.01; }
    double room() const { return BOTTOM - y_; }
    double& y() { return y_; }

    void draw_line(const Lines& lines, int index, double x, double top)
    {
        PangoLayoutLine* line = lines.line(index);
        if (!line) return;
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        const double ascent = -logical.y / static_cast<double>(PANGO_SCALE);
        const double height = logical.height / static_cast<double>(PANGO_SCALE);
        const double baseline = top + (lines.style->leading - height) / 2 + ascent;
        cairo_set_source_rgb(cr_, 0x20 / 255.0, 0x26 / 255.0, 0x2b / 255.0);
        cairo_move_to(cr_, x, baseline);
        pango_cairo_show_layout_line(cr_, line);
    }

    void grid(double x, double top, double width, double height)
    {
        cairo_save(cr_);
        cairo_set_source_rgb(cr_, 0xcb / 255.0, 0xd2 / 255.0, 0xd8 / 255.0);
        cairo_set_line_width(cr_, GRID);
        cairo_rectangle(cr_, x, top, width, height);
        cairo_stroke(cr_);
        cairo_restore(cr_);
    }

    void block_done() { after_block_(); }
    const CancelPredicate& cancel() const { return cancel_; }

private:
    void draw_page_number()
    {
        cairo_save(cr_);
        Layout layout(pango_layout_new(context_));
        std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(pango_font_description_new());
        pango_font_description_set_family(font.get(), std::string(FONT).c_str());
        pango_font_description_set_absolute_size(font.get(), 9 * PANGO_SCALE);
        pango_layout_set_font_description(layout.get(), font.get());
        const std::string text = std::to_string(page_);
        pango_layout_set_text(layout.get(), text.c_str(), -1);
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        const double width = logical.width / static_cast<double>(PANGO_SCALE);
        cairo_set_source_rgb(cr_, 0x68 / 255.0, 0x74 / 255.0, 0x7c / 255.0);
        cairo_move_to(cr_, PAGE_W - 22 * MM - width, PAGE_H - 13 * MM);
        pango_cairo_show_layout_line(cr_, line);
        cairo_restore(cr_);
    }

    cairo_t* cr_;
    PangoContext* context_;
    const CancelPredicate& cancel_;
    std::function<void()> after_block_;
    Background background_;
    int page_ = 0;
    double y_ = TOP;
};

// The styles of a reading style: sizes and spacing scaled, every paragraph
// (in tables too) pointed at its restyled copy; pages are then laid out
// for them.
class Restyled {
public:
    explicit Restyled(const ReadingStyle& look) : look_(look) {}

    void apply(std::vector<Block>& list)
    {
        if (look_.spacing == Spacing::Normal && look_.size == TextSize::Normal) return;
        for (Block& block : list) {
            if (auto* paragraph = std::get_if<Paragraph>(&block)) restyle(*paragraph);
            if (auto* table = std::get_if<Table>(&block))
                for (auto& row : table->rows)
                    for (auto& content : row)
                        for (Paragraph& paragraph : content) restyle(paragraph);
        }
    }

private:
    void restyle(Paragraph& paragraph)
    {
        auto& copy = copies_[paragraph.style];
        if (!copy) {
            const double factor = size_factor(look_.size);
            const SpacingValues spacing = spacing_values(look_.spacing);
            Style style = *paragraph.style;
            style.size *= factor;
            style.leading = std::max(style.leading * factor, spacing.line * style.size);
            style.before *= factor;
            style.after = std::max(style.after * factor, spacing.paragraph * style.size);
            // Readers that find a PDF's words by the gaps between its
            // characters (poppler's, behind most Linux viewers, splits at a
            // tenth of the font size) would read letter-spaced words as
            // letters, for search, copy and read-aloud alike: letters take
            // at most LETTER_MOST here, and the spaces between words get the
            // rest, so words stand as far apart as the style says.
            const double letter = std::min(spacing.letter, LETTER_MOST);
            style.letter = letter * style.size;
            style.word = (spacing.word + spacing.letter - letter) * style.size;
            copy = std::make_unique<Style>(style);
        }
        paragraph.style = copy.get();
    }

    ReadingStyle look_;
    std::map<const Style*, std::unique_ptr<Style>> copies_;
};

// Lines of a paragraph that may go on this page: no single first line at a
// page foot, no single last line at the next page's top.
int lines_to_place(int remaining, int fit)
{
    if (fit >= remaining) return remaining;
    int k = fit;
    if (remaining >= 2 && remaining - k == 1) --k;
    if (remaining >= 2 && k == 1) k = 0;
    return std::max(k, 0);
}

void place_paragraph(Writer& writer, const Lines& lines)
{
    const Style& style = *lines.style;
    int index = 0;
    while (index < lines.count) {
        const double before = writer.at_top() ? 0 : style.before;
        const int fit = static_cast<int>(std::floor((writer.room() - before) / style.leading + 1e-6));
        int take = lines_to_place(lines.count - index, fit);
        if (take == 0) {
            if (!writer.at_top()) {
                writer.new_page();
                continue;
            }
            if (fit <= 0) throw ConversionError(LAYOUT_FAILED);
            take = fit; // an empty page takes what it can, whatever the rule
        }
        writer.y() += before;
        for (int i = 0; i < take; ++i) writer.draw_line(lines, index + i, LEFT, writer.y() + i * style.leading);
        writer.y() += take * style.leading;
        index += take;
        writer.block_done();
        if (index < lines.count)
            writer.new_page();
        else
            writer.y() += style.after;
    }
}

struct Cell {
    std::vector<Lines> paragraphs;
    std::vector<CellLine> lines;
    double height = 1; // the blank spacer of an empty cell
};

Cell cell(Writer& writer, const std::vector<Paragraph>& content, double width)
{
    Cell result;
    double offset = 0;
    for (const Paragraph& paragraph : content) result.paragraphs.push_back(writer.lines(paragraph, width));
    for (std::size_t p = 0; p < result.paragraphs.size(); ++p) {
        const Lines& lines = result.paragraphs[p];
        if (p > 0) offset += result.paragraphs[p - 1].style->after;
        for (int i = 0; i < lines.count; ++i) {
            result.lines.push_back({&lines, i, offset});
            offset += lines.style->leading;
        }
    }
    if (!result.lines.empty()) result.height = offset;
    return result;
}

void place_table(Writer& writer, const Table& table)
{
    const double column = FRAME_W / static_cast<double>(table.columns);
    if (column - 2 * CELL_PAD < 1) throw ConversionError(LAYOUT_FAILED); // no room for any text in a cell
    std::vector<std::vector<Cell>> rows;
    for (const auto& row : table.rows) {
        std::vector<Cell> cells;
        for (const auto& content : row) cells.push_back(cell(writer, content, column - 2 * CELL_PAD));
        rows.push_back(std::move(cells));
    }
    // Draws the part of a row whose lines fall in [start, start + height) of
    // each cell; `height` is the content height available.
    const auto draw_row = [&](const std::vector<Cell>& cells, const std::vector<double>& starts, double height) {
        double used = 0;
        std::vector<double> ends(cells.size());
        for (std::size_t c = 0; c < cells.size(); ++c) {
            double end = starts[c];
            for (const CellLine& line : cells[c].lines) {
                if (line.offset < starts[c]) continue;
                if (line.offset + line.paragraph->style->leading - starts[c] > height + 1e-6) break;
                end = line.offset + line.paragraph->style->leading;
            }
            if (cells[c].lines.empty()) end = starts[c] == 0 ? std::min(1.0, height) : starts[c];
            ends[c] = end;
            used = std::max(used, end - starts[c]);
        }
        const double top = writer.y();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const double x = LEFT + static_cast<double>(c) * column;
            for (const CellLine& line : cells[c].lines)
                if (line.offset >= starts[c] && line.offset < ends[c] - 1e-6)
                    writer.draw_line(*line.paragraph, line.index, x + CELL_PAD, top + CELL_PAD + line.offset - starts[c]);
        }
        for (std::size_t c = 0; c < cells.size(); ++c)
            writer.grid(LEFT + static_cast<double>(c) * column, top, column, used + 2 * CELL_PAD);
        writer.y() += used + 2 * CELL_PAD;
        return ends;
    };
    const auto full = [](const std::vector<Cell>& cells) {
        double height = 0;
        for (const Cell& c : cells) height = std::max(height, c.height);
        return height;
    };

    const double header_height = full(rows.front()) + 2 * CELL_PAD;
    const bool repeat = table.repeat_header && header_height < (BOTTOM - TOP) / 2;
    // A table placed over several pages is one laid-out piece per page.
    bool placed = false;
    const auto continue_on_new_page = [&](std::size_t row_index) {
        if (placed) writer.block_done();
        placed = false;
        writer.new_page();
        if (repeat && row_index > 0)
            draw_row(rows.front(), std::vector<double>(rows.front().size(), 0), full(rows.front()));
    };
    // Whether some cell can place its next line in `available` points.
    const auto can_progress = [](const std::vector<Cell>& cells, const std::vector<double>& starts, double available) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (cells[c].lines.empty()) {
                if (starts[c] == 0 && available >= 1) return true;
                continue;
            }
            for (const CellLine& line : cells[c].lines)
                if (line.offset >= starts[c] - 1e-6)
                    return line.offset + line.paragraph->style->leading - starts[c] <= available + 1e-6;
        }
        return false;
    };

    for (std::size_t r = 0; r < rows.size(); ++r) {
        check_cancel(writer.cancel());
        const std::vector<Cell>& cells = rows[r];
        const double content = full(cells);
        std::vector<double> starts(cells.size(), 0);
        const double page_room = BOTTOM - TOP - (repeat && r > 0 ? header_height : 0);
        if (content + 2 * CELL_PAD > writer.room() && content + 2 * CELL_PAD <= page_room && !writer.at_top())
            continue_on_new_page(r);
        // Split inside the row while it does not fit.
        while (true) {
            const double available = writer.room() - 2 * CELL_PAD;
            bool remaining = false;
            for (std::size_t c = 0; c < cells.size(); ++c)
                remaining = remaining || (!cells[c].lines.empty() && starts[c] < cells[c].height - 1e-6) ||
                            (cells[c].lines.empty() && starts[c] == 0);
            if (!remaining) break;
            double rest = 0;
            for (std::size_t c = 0; c < cells.size(); ++c) rest = std::max(rest, cells[c].height - starts[c]);
            if (rest <= available + 1e-6) {
                draw_row(cells, starts, rest);
                placed = true;
                break;
            }
            if (!can_progress(cells, starts, available)) {
                // Nothing of the row fits here: no empty boxes at the page foot.
                if (writer.at_top()) throw ConversionError(LAYOUT_FAILED);
                continue_on_new_page(r);
                continue;
            }
            starts = draw_row(cells, starts, available);
            placed = true;
            continue_on_new_page(r);
        }
    }
    if (placed) writer.block_done();
    writer.y() += TABLE_AFTER;
}

// The height that must follow a heading on its page: the first piece of the
// next block.
double first_piece(Writer& writer, const Block& next)
{
    if (const auto* paragraph = std::get_if<Paragraph>(&next)) {
        const Lines lines = writer.lines(*paragraph, FRAME_W);
        // Three lines or fewer cannot be split without a widow or an orphan.
        const int first = lines.count <= 3 ? lines.count : 2;
        return paragraph->style->before + first * paragraph->style->leading;
    }
    if (const auto* table = std::get_if<Table>(&next)) {
        const double column = FRAME_W / static_cast<double>(table->columns);
        double height = 1;
        for (const auto& content : table->rows.front()) {
            double cell = 0;
            for (std::size_t p = 0; p < content.size(); ++p) {
                const Lines lines = writer.lines(content[p], std::max(1.0, column - 2 * CELL_PAD));
                cell += lines.height() + (p + 1 < content.size() ? content[p].style->after : 0);
            }
            height = std::max(height, cell);
        }
        return height + 2 * CELL_PAD;
    }
    return 1;
}

} // namespace

void render_pdf(const std::filesystem::path& source, const std::filesystem::path& target, const std::string& title,
                const CancelPredicate& cancel, const ProgressCallback& progress, const ReadingStyle& look)
{
    register_fonts();
    check_cancel(cancel);

    const ZipReader archive(source);
    const XmlTree tree = docx::read_document(archive);
    const xmlNode* body = nullptr;
    for (const xmlNode* child = tree.root->children; child && !body; child = child->next)
        if (is_w(child, "body")) body = child;
    std::vector<Block> list = blocks(body, cancel);
    if (list.empty()) list.emplace_back(Spacer{});
    Restyled restyled(look); // owns the styles the blocks point at from here
    restyled.apply(list);
    const std::size_t total = list.size();

    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_pdf_surface_create(target.c_str(), PAGE_W, PAGE_H));
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_AUTHOR, "");
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_SUBJECT, "");
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Vorlin Reader");
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));

    std::unique_ptr<PangoContext, GObjectUnref> context(pango_font_map_create_context(font_map()));
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context.get(), 72);

    std::size_t rendered = 0;
    Writer writer(cr.get(), context.get(), cancel, [&] {
        check_cancel(cancel);
        ++rendered;
        report(progress, static_cast<int>(std::min<std::size_t>(100, rendered * 100 / total)));
    }, look.background);
    writer.new_page();
    for (std::size_t b = 0; b < list.size(); ++b) {
        const Block& block = list[b];
        if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
            if (paragraph->new_page && !writer.at_top()) writer.new_page();
            const Lines lines = writer.lines(*paragraph, FRAME_W);
            if (paragraph->style->keep_with_next && b + 1 < list.size() && !writer.at_top()) {
                const double needed = (writer.at_top() ? 0 : paragraph->style->before) + lines.height() +
                                      paragraph->style->after + first_piece(writer, list[b + 1]);
                if (needed > writer.room() && needed <= BOTTOM - TOP) writer.new_page();
            }
            place_paragraph(writer, lines);
        } else if (const auto* table = std::get_if<Table>(&block)) {
            place_table(writer, *table);
        } else {
            if (writer.room() < 1) writer.new_page();
            writer.y() += 1;
            writer.block_done();
        }
    }

    cr.reset();
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::filesystem::filesystem_error(cairo_status_to_string(cairo_surface_status(surface.get())), target,
                                                std::make_error_code(std::errc::io_error));
    check_cancel(cancel);
}

} // namespace vorlin::reading
