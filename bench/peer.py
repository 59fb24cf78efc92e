#!/usr/bin/python3
"""peer.py FRAMES [TUNE.mid]: the simple peer of the benchmarks.

Plays a frame text as the player does, written the plain way with pygame:
per frame a hold count in fifteenths of a second, then 13 rows, drawn in
white on a black 640x480 full screen, rows 8 pixels apart in a 616x104 box
centred on the screen, "Press any key to exit" at (1, 470); the frame is
shown, held with one sleep, cleared; any key ends the show. The tune, when
given, loops through pygame's own MIDI playback. It reads the plain frame
text (it has no archive reader) line by line, so it never holds more than a
frame of it.

Like the player, it writes a line "SHOWN HELD" per frame (CLOCK_MONOTONIC
microseconds when the frame had been flipped to the screen and when its hold
ended) to the descriptor named by KESTRUM_TIMELINE_FD, when that is set.
"""
import os
import sys
import time

os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")
import pygame  # noqa: E402

ROWS = 13
WIDTH, HEIGHT = 640, 480
BOX_WIDTH, BOX_HEIGHT = 616, 104
PITCH = 8
# Characters that can still reach the screen from the box's left edge.
VISIBLE = 80
WHITE, BLACK = (255, 255, 255), (0, 0, 0)


def hold_seconds(line):
    """The hold of a count line (its leading digits, 0 without any)."""
    digits = ""
    for ch in line.strip():
        if not ch.isdigit() and not (ch == "-" and not digits):
            break
        digits += ch
    try:
        count = int(digits)
    except ValueError:
        count = 0
    return max(0, int(count * 1000 / 15)) / 1000.0


def start_music(tune):
    try:
        pygame.mixer.init()
        pygame.mixer.music.load(tune)
        pygame.mixer.music.play(-1)
    except pygame.error as problem:
        print("peer: no music:", problem, file=sys.stderr)


def key_pressed():
    return any(event.type == pygame.KEYDOWN for event in pygame.event.get())


def timeline_descriptor():
    value = os.environ.get("KESTRUM_TIMELINE_FD", "")
    return int(value) if value.isdigit() and int(value) >= 3 else None


def microseconds():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000


def main():
    frames_path = sys.argv[1]
    timeline = timeline_descriptor()
    pygame.display.init()
    pygame.font.init()
    if len(sys.argv) > 2:
        start_music(sys.argv[2])
    screen = pygame.display.set_mode((WIDTH, HEIGHT), pygame.FULLSCREEN)
    pygame.mouse.set_visible(False)
    font = pygame.font.Font(None, 11)  # pygame's own font: 8-pixel lines
    prompt = font.render("Press any key to exit", False, WHITE, BLACK)
    x0 = (WIDTH - BOX_WIDTH) // 2
    y0 = (HEIGHT - BOX_HEIGHT) // 2

    with open(frames_path, encoding="latin-1", newline=None) as frames:
        while True:
            count_line = frames.readline()
            if not count_line:
                break
            hold = hold_seconds(count_line)
            for r in range(ROWS):
                row = frames.readline().rstrip("\n")[:VISIBLE]
                if row:
                    screen.blit(font.render(row, False, WHITE, BLACK), (x0, y0 + PITCH * r))
            if key_pressed():
                break
            screen.blit(prompt, (1, HEIGHT - 10))
            pygame.display.flip()
            shown = microseconds() if timeline is not None else 0
            if hold > 0:
                time.sleep(hold)
            if timeline is not None:
                os.write(timeline, b"%d %d\n" % (shown, microseconds()))
            screen.fill(BLACK)
    pygame.quit()


if __name__ == "__main__":
    main()
