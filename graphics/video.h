/*
 * Gives callers plain functions for the screen mode, cursor and pixels; arguments that go into
 * byte registers, such as page and colour, keep only their low 8 bits.
 */
#pragma once

// The video BIOS services (interrupt 10h). Positions are row first.

#include <cstdint>

void video_set_mode(std::int16_t mode, std::int16_t palette, std::int16_t background);
void video_set_cursor(std::int16_t row, std::int16_t column, std::int16_t page);
void video_get_cursor(std::int16_t& row, std::int16_t& column, std::int16_t page);
void video_clear(std::int16_t attribute);
void video_put_pixel(std::int16_t row, std::int16_t column, std::int16_t colour, std::int16_t page);
std::int16_t video_read_pixel(std::int16_t row, std::int16_t column, std::int16_t page);
std::int16_t video_get_page();
// Draws both end points, on page 0 whatever page is showing.
void video_line(std::int16_t row0, std::int16_t column0, std::int16_t row1, std::int16_t column1,
                std::int16_t colour);
