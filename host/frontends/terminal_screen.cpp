/*
 * Turns the state of the video adapter into a grid of terminal cells, and the difference between
 * two such grids into escape sequences. Data runs one way: read_screen() copies the adapter into a
 * ScreenView, compose_screen() lays that out for a given terminal size, with draw_braille() for
 * graphics and status_text() for the row below, and terminal_update() encodes the result. These
 * functions keep nothing between calls, so the caller must hand terminal_update() the grid the
 * terminal really shows, or nullptr. TextRowReader alone has a memory: the last character read in
 * each cell, dropped when the video mode changes.
 */
#include "host/frontends/terminal_screen.h"

#include <algorithm>

#include "pc/screen_image.h"

namespace host {

namespace {

// Braille dot bits by row (0..3) and column (0..1) within a cell.
constexpr std::uint8_t kDotBit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
// U+2800 is the braille pattern without dots; the dot bits are added to it, so top left and bottom
// right lit give 0x01 + 0x80 and U+2881.
constexpr char32_t kBrailleBase = 0x2800;

// Unchanged cells between two changed ones that are cheaper rewritten than
// skipped with a cursor move.
constexpr int kRewriteGap = 4;

// CGA colour order (blue first) to ANSI colour order (red first).
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Weighs red, green and blue 3:6:1, roughly as the eye does. The sum is not divided by 10, so it
// runs to 2550 and serves only for comparing two colours.
int brightness(std::uint32_t colour) {
    return 3 * int((colour >> 16) & 0xFF) + 6 * int((colour >> 8) & 0xFF) + int(colour & 0xFF);
}

// The lead byte tells how many bytes follow and how many of its own bits count; each further byte
// adds six. E2 96 88 gives 2, then 0x96, then 0x2588. Input is expected to be well formed; a
// character cut off by the end of the text yields the bits read so far.
std::u32string decode_utf8(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        ++i;
        for (int k = 0; k < extra && i < text.size(); ++k, ++i) code = (code << 6) | (text[i] & 0x3F);
        out += code;
    }
    return out;
}

// The inverse of decode_utf8(). Braille cells take the three-byte branch: U+28C1 becomes E2 A3 81.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Rows and columns count from 0 here but from 1 in the terminal's cursor addressing, so the top
// left cell is ESC [ 1 ; 1 H.
void move_to(std::string& out, int row, int column) {
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// Writes `text` into row `row` from `column` on, as far as the grid reaches;
// returns the column after it.
int put_text(TerminalGrid& grid, int row, int column, const std::string& text, bool reverse) {
    for (char32_t c : decode_utf8(text)) {
        if (column >= grid.width) break;
        TerminalCell& cell = grid.at(column++, row);
        // A control character would act on the terminal when the grid is written out, and the cell
        // positions would no longer hold, so a question mark stands in.
        cell.ch = c < 0x20 || c == 0x7F ? U'?' : c;
        cell.reverse = reverse;
    }
    return column;
}

std::string size_text(int columns, int rows) { return std::to_string(columns) + "x" + std::to_string(rows); }

}  // namespace

ScreenView read_screen(const pc::VideoAdapter& video, Colours colours, bool with_rows) {
    ScreenView view;
    bool cga = colours == Colours::Cga;
    if (video.graphics()) {
        view.graphics = true;
        view.width = video.width();
        view.height = video.height();
        view.pixels.resize(std::size_t(view.width) * std::size_t(view.height));
        // Mode 6 is unpacked straight from memory, one bit a pixel, instead of through a pixel()
        // call for each of them.
        if (video.mode() == 6) {
            const std::uint8_t* memory = video.cga_memory();
            for (int y = 0; y < view.height; ++y) {
                // Even rows lie in the first bank and odd rows in the second, 80 bytes each: row 5
                // starts 160 bytes into the odd bank.
                const std::uint8_t* row = memory + (y & 1) * pc::VideoAdapter::kOddBank + 80 * (y >> 1);
                std::uint8_t* out = &view.pixels[std::size_t(y) * std::size_t(view.width)];
                // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
                for (int x = 0; x < view.width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
            }
            // Only index 1 occurs as ink here; filling all entries first and then setting index 0
            // leaves no entry unset.
            view.palette.fill(cga ? std::uint8_t(video.colour_select() & 15) : kDefaultColour);
            view.palette[0] = cga ? 0 : kDefaultColour;
        } else {
            for (int y = 0; y < view.height; ++y)
                for (int x = 0; x < view.width; ++x)
                    view.pixels[std::size_t(y) * std::size_t(view.width) + std::size_t(x)] = video.pixel(x, y) & 15;
            for (int i = 0; i < 16; ++i) {
                if (cga)
                    view.palette[i] = video.ega_palette(i) & 15;
                else  // white in the terminal's own colour, so it shows on a light background too
                    view.palette[i] = (i == 0 || i == 7 || i == 15) ? kDefaultColour : std::uint8_t(i);
            }
        }
        if (with_rows) view.rows = pc::screen_text(video);
        return view;
    }
    view.rows = pc::screen_text(video);
    view.text.resize(std::size_t(pc::VideoAdapter::kColumns) * pc::VideoAdapter::kRows);
    for (int row = 0; row < pc::VideoAdapter::kRows; ++row) {
        std::u32string chars = decode_utf8(view.rows[std::size_t(row)]);
        for (int column = 0; column < pc::VideoAdapter::kColumns; ++column) {
            TerminalCell& cell = view.text[std::size_t(row) * pc::VideoAdapter::kColumns + std::size_t(column)];
            // A row's text may be shorter than the screen is wide; the cells past its end are
            // blank.
            cell.ch = std::size_t(column) < chars.size() ? chars[std::size_t(column)] : U' ';
            std::uint8_t attribute = video.read_attribute(row, column);
            // Bit 7 of the attribute is left out, so the paper is 0..7 while the ink is 0..15.
            // Attribute 0x1E is ink 14 on paper 1.
            int ink = attribute & 0x0F, paper = (attribute >> 4) & 0x07;
            if (cga) {
                cell.fg = std::uint8_t(ink);
                cell.bg = std::uint8_t(paper);
            } else if (ink == paper) {
                cell.ch = U' ';  // hidden text stays hidden
            } else {
                // Without CGA colours the cell keeps the terminal's own and only tells light on
                // dark from dark on light: attribute 0x70, black on light grey, comes out
                // reversed.
                cell.reverse = brightness(pc::cga_colour(paper)) > brightness(pc::cga_colour(ink));
            }
        }
    }
    pc::VideoAdapter::Cursor cursor = video.cursor(video.active_page());
    view.cursor_row = cursor.row;
    view.cursor_column = cursor.column;
    return view;
}

// Both sizes round up, so a last cell only partly covered still counts: 350 pixel rows need 353 /
// 4 = 88 cells.
int full_columns(const ScreenView& view) { return view.graphics ? (view.width + 1) / 2 : pc::VideoAdapter::kColumns; }
int full_rows(const ScreenView& view) { return view.graphics ? (view.height + 3) / 4 : pc::VideoAdapter::kRows; }

void draw_braille(const std::uint8_t* pixels, int width, int height, const std::array<std::uint8_t, 16>& palette,
                  int columns, int rows, TerminalGrid& grid) {
    columns = std::min(columns, grid.width);
    rows = std::min(rows, grid.height);
    if (columns <= 0 || rows <= 0 || width <= 0 || height <= 0) return;
    // There are never more dots than pixels, so a small picture is not enlarged and each block
    // below holds at least one pixel.
    int dots_x = std::min(width, columns * 2);
    int dots_y = std::min(height, rows * 4);
    std::vector<std::uint8_t> scaled;
    const std::uint8_t* dots = pixels;
    if (dots_x != width || dots_y != height) {
        // Each dot covers a block of pixels; it takes the colour most of its lit pixels have.
        scaled.resize(std::size_t(dots_x) * std::size_t(dots_y));
        for (int dy = 0; dy < dots_y; ++dy) {
            // A block ends where the next begins, so no pixel is skipped or counted twice. With
            // 200 rows on 96 dots, dot 1 covers rows 2 and 3.
            int y0 = dy * height / dots_y, y1 = (dy + 1) * height / dots_y;
            for (int dx = 0; dx < dots_x; ++dx) {
                int x0 = dx * width / dots_x, x1 = (dx + 1) * width / dots_x;
                int count[16] = {};
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) ++count[pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] & 15];
                int best = 0;
                // Background pixels have no vote: one pixel of colour 3 among seven of colour 0
                // still lights the dot, so thin lines survive the scaling. On a tie the lower
                // index wins.
                for (int c = 1; c < 16; ++c)
                    if (count[c] > (best ? count[best] : 0)) best = c;
                scaled[std::size_t(dy) * std::size_t(dots_x) + std::size_t(dx)] = std::uint8_t(best);
            }
        }
        dots = scaled.data();
    }
    int cells_x = (dots_x + 1) / 2, cells_y = (dots_y + 3) / 4;
    for (int cy = 0; cy < cells_y; ++cy) {
        for (int cx = 0; cx < cells_x; ++cx) {
            std::uint8_t bits = 0;
            int count[16] = {};
            for (int r = 0; r < 4; ++r) {
                int y = cy * 4 + r;
                // In a cell that reaches past the picture's edge the missing dots stay unlit.
                if (y >= dots_y) break;
                for (int c = 0; c < 2; ++c) {
                    int x = cx * 2 + c;
                    if (x >= dots_x) break;
                    std::uint8_t colour = dots[std::size_t(y) * std::size_t(dots_x) + std::size_t(x)] & 15;
                    if (colour == 0) continue;
                    bits |= kDotBit[r][c];
                    ++count[colour];
                }
            }
            // Index 0 was never counted, so the search starts at 1. A cell without lit dots also
            // ends with 1, which does not show because it holds a space.
            int best = 1;
            for (int c = 2; c < 16; ++c)
                if (count[c] > count[best]) best = c;
            TerminalCell& cell = grid.at(cx, cy);
            // An empty cell is a plain space and not U+2800, which lets terminal_update() treat it
            // as a blank without a foreground.
            cell.ch = bits ? kBrailleBase + bits : U' ';
            cell.fg = palette[std::size_t(best)];
            cell.bg = palette[0];
            cell.reverse = false;
        }
    }
}

std::vector<std::string> TextRowReader::read(const pc::VideoAdapter& video) {
    constexpr int kRows = pc::VideoAdapter::kRows, kColumns = pc::VideoAdapter::kColumns;
    // Characters remembered from another mode would turn up in the new picture. The initial -1
    // makes the first call size the table too.
    if (video.mode() != mode_) {
        mode_ = video.mode();
        last_.assign(std::size_t(kRows * kColumns), 0);
    }
    const int height = video.cell_height();
    auto has_ink = [&](int row, int column) {
        for (int y = row * height; y < (row + 1) * height; ++y)
            for (int x = column * 8; x < column * 8 + 8; ++x)
                if (video.pixel(x, y) != 0) return true;
        return false;
    };
    std::vector<std::string> rows;
    for (int row = 0; row < kRows; ++row) {
        std::string text;
        for (int column = 0; column < kColumns; ++column) {
            std::uint8_t& last = last_[std::size_t(row * kColumns + column)];
            std::uint8_t ch = video.read_char(row, column);
            // Character 0 stands both for an empty cell and for one no glyph matches; the pixels
            // decide. Without ink the memory is cleared, with ink it stays. The pixels are
            // searched only when the character is 0.
            if (ch != 0 || !has_ink(row, column)) last = ch;  // else: no glyph matched
            text += pc::cp437_utf8(last);
        }
        // In a row of nothing but spaces the search returns npos, and npos + 1 is 0, so the whole
        // row is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(std::move(text));
    }
    return rows;
}

std::string status_text(const ScreenView& view) {
    std::string text;
    if (!view.graphics) return text;
    for (const std::string& row : view.rows) {
        std::string ascii;
        bool meaningful = false;
        for (char32_t c : decode_utf8(row)) {
            bool printable = c >= 0x20 && c < 0x7F;
            // One space for each character that is not printable ASCII keeps the spacing between
            // the readouts.
            ascii += printable ? char(c) : ' ';
            meaningful = meaningful || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        }
        // Skipping such rows also guarantees that the two searches below find something.
        if (!meaningful) continue;
        std::size_t first = ascii.find_first_not_of(' '), last = ascii.find_last_not_of(' ');
        if (!text.empty()) text += " | ";
        text += ascii.substr(first, last - first + 1);
    }
    return text;
}

TerminalGrid compose_screen(const ScreenView& view, int columns, int rows, const std::string& note) {
    TerminalGrid grid(std::max(columns, 0), std::max(rows, 0));
    if (grid.width == 0 || grid.height == 0) return grid;
    int need_columns = full_columns(view), need_rows = full_rows(view);
    bool fits = grid.width >= need_columns && grid.height >= need_rows;
    // In a terminal one row high that is too small this is 0: no picture is drawn and only the
    // message shows.
    int picture_rows = fits ? need_rows : grid.height - 1;  // the last row says why the view is scaled

    if (view.graphics) {
        draw_braille(view.pixels.data(), view.width, view.height, view.palette, std::min(grid.width, need_columns),
                     picture_rows, grid);
    } else {
        int shown_columns = std::min(grid.width, need_columns), shown_rows = std::min(picture_rows, need_rows);
        for (int row = 0; row < shown_rows; ++row)
            for (int column = 0; column < shown_columns; ++column)
                grid.at(column, row) = view.text[std::size_t(row) * std::size_t(need_columns) + std::size_t(column)];
        // A cursor in the part cut off is hidden, since its position may lie outside the grid.
        grid.cursor_visible = view.cursor_row < shown_rows && view.cursor_column < shown_columns;
        grid.cursor_row = view.cursor_row;
        grid.cursor_column = view.cursor_column;
    }

    // A picture that fits exactly leaves no status row: mode 6 in 320x50 gives -1, in 320x51 it
    // gives row 50. When the view does not fit, the last row is taken from the picture.
    int status_row = fits ? (grid.height > need_rows ? need_rows : -1) : grid.height - 1;
    if (status_row < 0) return grid;
    int column = 0;
    if (!fits) {
        // What shows everything: the picture and the row under it.
        std::string message = "Terminal too small: needs " + size_text(need_columns, need_rows + 1) + ", has " +
                              size_text(grid.width, grid.height) + (view.graphics ? "; scaled view" : "; top left part");
        column = put_text(grid, status_row, column, message, true) + 1;
    }
    std::string text = status_text(view);
    if (!text.empty() && column < grid.width) column = put_text(grid, status_row, column, text, false);
    if (!note.empty()) {
        int start = grid.width - int(decode_utf8(note).size());
        // The note is dropped whole rather than cut. In 80 columns a note of 10 characters starts
        // at 70 and is written only if the text before it ends early enough to leave two blank
        // cells.
        if (start > column + 1) put_text(grid, status_row, start, note, false);
    }
    return grid;
}

std::string terminal_update(const TerminalGrid* shown, const TerminalGrid& wanted) {
    // When `shown` is nullptr this is true, and the tests of `full` further down come first so
    // that the pointer is not followed.
    bool full = !shown || shown->width != wanted.width || shown->height != wanted.height;
    auto changed = [&](int column, int row) { return full || !(shown->at(column, row) == wanted.at(column, row)); };

    std::string cells;
    bool style_known = false;
    TerminalCell style;
    int at_row = -1, at_column = -1;
    for (int row = 0; row < wanted.height; ++row) {
        for (int column = 0; column < wanted.width;) {
            if (!changed(column, row)) {
                ++column;
                continue;
            }
            // The run grows over short unchanged gaps: changes in columns 10 and 14 make one run,
            // changes in 10 and 15 make two.
            int last = column;
            for (int i = column + 1; i < wanted.width && i - last <= kRewriteGap; ++i)
                if (changed(i, row)) last = i;
            if (at_row != row || at_column != column) move_to(cells, row, column);
            for (int i = column; i <= last; ++i) {
                const TerminalCell& cell = wanted.at(i, row);
                // A blank shows no foreground, so it need not switch to its own.
                bool blank = cell.ch == U' ' && !cell.reverse;
                if (!style_known || style.bg != cell.bg || style.reverse != cell.reverse || (!blank && style.fg != cell.fg)) {
                    // The leading 0 resets everything, so each style is written complete and
                    // nothing of the previous one lingers. Foreground 12 on background 1 gives ESC
                    // [ 0;91;44 m.
                    cells += "\x1b[0";
                    if (cell.fg != kDefaultColour)
                        cells += ";" + std::to_string((cell.fg & 8 ? 90 : 30) + kAnsiOf[cell.fg & 7]);
                    if (cell.bg != kDefaultColour)
                        cells += ";" + std::to_string((cell.bg & 8 ? 100 : 40) + kAnsiOf[cell.bg & 7]);
                    if (cell.reverse) cells += ";7";
                    cells += "m";
                    // For a blank this records the foreground just sent, so a later visible cell
                    // is compared with what the terminal really has.
                    style = cell;
                    style_known = true;
                }
                append_utf8(cells, cell.ch);
            }
            column = last + 1;
            at_row = row;
            at_column = column < wanted.width ? column : -1;  // the last column leaves the cursor where it was
        }
    }

    // A hidden cursor's position does not matter, so a move of it alone causes no output.
    bool cursor_changed = full || shown->cursor_visible != wanted.cursor_visible ||
                          (wanted.cursor_visible && (shown->cursor_row != wanted.cursor_row ||
                                                     shown->cursor_column != wanted.cursor_column));
    if (cells.empty() && !cursor_changed) return {};
    std::string out = "\x1b[?2026h";
    // The cursor is hidden while cells are written, so it does not flicker across them, and the
    // closing reset leaves the terminal in its default style.
    if (!cells.empty()) out += "\x1b[?25l" + cells + "\x1b[0m";
    // Writing cells moves the cursor, so it is put back even when its wanted position has not
    // changed.
    if (wanted.cursor_visible) {
        move_to(out, wanted.cursor_row, wanted.cursor_column);
        out += "\x1b[?25h";
    } else if (cursor_changed) {
        out += "\x1b[?25l";
    }
    out += "\x1b[?2026l";
    return out;
}

}  // namespace host
