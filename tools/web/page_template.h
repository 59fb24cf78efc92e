// The page's HTML, style and script (page.html), built into the program.
#pragma once

// Holds one mark, SHOW_DATA_MARK, where the show's data goes, and TITLE_MARK
// wherever the show's title goes.
extern const char show_page_template[];

#define SHOW_DATA_MARK "{{SHOW_DATA}}"
#define TITLE_MARK "{{TITLE}}"
