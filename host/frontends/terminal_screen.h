#pragma once

// The emulated screen as a grid of terminal cells, and the bytes that bring a
// terminal from one grid to the next.
//
// Graphics are drawn with braille characters, 2x4 pixels a cell, so mode 6
// (640x200) shows every pixel in 320x50 cells and mode 16 (640x350) in
// 320x88. Text mode 3 is shown as its 80x25 characters with their attributes.
// A row below the picture, when there is room, shows the text the graphics
// screen holds (its readouts, as function 08h reads them) and the state of the
// serial line. A terminal smaller than the picture gets a message with the
// size that shows both and a view scaled down to fit (graphics) or its top
// left part (text).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/captures/screen_files.h"
#include "pc/video_adapter.h"

namespace host {

// The terminal's own foreground or background colour.
constexpr std::uint8_t kDefaultColour = 0xFF;

struct TerminalCell {
    char32_t ch = U' ';
    std::uint8_t fg = kDefaultColour;  // a CGA colour 0..15, or kDefaultColour
    std::uint8_t bg = kDefaultColour;
    bool reverse = false;
    bool operator==(const TerminalCell&) const = default;
};

struct TerminalGrid {
    int width = 0;
    int height = 0;
    std::vector<TerminalCell> cells;  // rows top first
    bool cursor_visible = false;
    int cursor_row = 0;
    int cursor_column = 0;

    TerminalGrid() = default;
    TerminalGrid(int columns, int rows)
        : width(columns), height(rows), cells(std::size_t(columns) * std::size_t(rows)) {}
    TerminalCell& at(int column, int row) { return cells[std::size_t(row) * std::size_t(width) + std::size_t(column)]; }
    const TerminalCell& at(int column, int row) const {
        return cells[std::size_t(row) * std::size_t(width) + std::size_t(column)];
    }
    bool operator==(const TerminalGrid&) const = default;
};

// What the adapter shows at one moment, in the terms the terminal draws it in.
struct ScreenView {
    bool graphics = false;
    // Graphics: a colour index a pixel, 0 the background, rows top first.
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    // The terminal colour of each colour index; index 0 is every cell's background.
    std::array<std::uint8_t, 16> palette{};
    // Text mode: 80x25 cells, and the cursor of the active page.
    std::vector<TerminalCell> text;
    int cursor_row = 0;
    int cursor_column = 0;
    // The text rows as function 08h reads them (UTF-8); in graphics modes the
    // cells that hold a glyph of the font.
    std::vector<std::string> rows;
};

// Reads the screen. `with_rows` = false leaves `rows` empty in graphics modes,
// where reading them back costs a font search per cell.
ScreenView read_screen(const pc::VideoAdapter& video, Colours colours, bool with_rows = true);

// Cells a view needs to be shown at full detail (the status row not counted).
int full_columns(const ScreenView& view);
int full_rows(const ScreenView& view);

// Draws a picture of `width` x `height` colour indices in braille into the
// top left `columns` x `rows` cells of `grid`, one dot a pixel where it fits;
// otherwise each axis is scaled down on its own, a dot lit when any pixel it
// covers is. A cell takes the colour most of its lit dots have.
void draw_braille(const std::uint8_t* pixels, int width, int height, const std::array<std::uint8_t, 16>& palette,
                  int columns, int rows, TerminalGrid& grid);

// The text rows of a graphics screen as the row under the picture repeats
// them. Each cell reads as function 08h reads it, except where the picture
// crosses a character (the spectrum's trace runs through the key labels):
// no glyph matches such a cell, and it keeps the character last read there,
// so the readouts and labels stay whole in every display mode.
class TextRowReader {
public:
    std::vector<std::string> read(const pc::VideoAdapter& video);

private:
    int mode_ = -1;
    std::vector<std::uint8_t> last_;  // the character last read in each cell
};

// The text of a graphics screen for the row under the picture: its text rows
// that hold a letter or a digit, trimmed and joined with " | ", characters
// other than ASCII left out. Empty in text mode, where the text is in view.
std::string status_text(const ScreenView& view);

// The whole terminal of `columns` x `rows` cells showing `view`. The row
// under the picture holds, when the terminal is too small, the message that
// says so first; then status_text(); then `note` (the state of the serial
// line, a notice of the host) at its right end where there is room.
TerminalGrid compose_screen(const ScreenView& view, int columns, int rows, const std::string& note);

// The bytes that turn the terminal showing `shown` (nullptr: unknown, every
// cell is written) into `wanted`: only the changed cells, reached by cursor
// addressing, inside one synchronised update. Empty when nothing changed.
std::string terminal_update(const TerminalGrid* shown, const TerminalGrid& wanted);

}  // namespace host
