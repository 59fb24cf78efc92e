// Shared helpers of the tests, one header per concern: files and folders,
// frame text and the frames hard to draw, tunes, show archives, the real
// player as a child process, the X screen, and a program in a real terminal.
#pragma once

#include "archives.h"
#include "files.h"
#include "picture_cases.h"
#include "player.h"
#include "screen.h"
#include "show_text.h"
#include "terminal.h"
#include "tunes.h"
