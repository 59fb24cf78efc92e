#!/usr/bin/env python3
"""Write demo/frames.txt, the demo show of kestrum.

A short story told in text: the title is written across the sky by a
passing kestrel, the sun comes up over a long field, wind runs through
the grass, a kestrel hangs on the wind, dives at a rustle below, finds
only a wren, and rides off into the morning.

Each frame is 14 lines: the hold count (in 1/15 s), then 13 rows of at
most 77 columns. Everything here is deterministic: running the script
twice gives the same file byte for byte.

    python3 demo/make_frames.py            # writes frames.txt beside it
    python3 demo/make_frames.py OUT.txt    # writes elsewhere
"""

import math
import os
import random
import sys

W, H = 77, 13          # the box, in characters
FPS = 15               # hold counts are in 1/FPS seconds


# --------------------------------------------------------------------------
# drawing

def sprite(text):
    """A multi-line picture from a triple-quoted block (first newline dropped)."""
    lines = text.split("\n")
    if lines and lines[0] == "":
        lines = lines[1:]
    if lines and lines[-1].strip() == "":
        lines = lines[:-1]
    return lines


class Canvas:
    def __init__(self):
        self.g = [[" "] * W for _ in range(H)]

    def put(self, x, y, lines, solid=False):
        """Draw lines at (x, y). Spaces are see-through, except with solid=True
        where the span between a line's first and last mark is painted."""
        if isinstance(lines, str):
            lines = [lines]
        for dy, line in enumerate(lines):
            yy = y + dy
            if not 0 <= yy < H:
                continue
            marks = [i for i, ch in enumerate(line) if ch != " "]
            if not marks:
                continue
            for dx in range(marks[0] if solid else 0, len(line)):
                ch = line[dx]
                xx = x + dx
                if 0 <= xx < W and (ch != " " or (solid and dx <= marks[-1])):
                    self.g[yy][xx] = ch

    def set(self, x, y, ch):
        if 0 <= x < W and 0 <= y < H:
            self.g[y][x] = ch

    def get(self, x, y):
        return self.g[y][x] if 0 <= x < W and 0 <= y < H else " "

    def clear_rows(self, rows):
        for y in rows:
            if 0 <= y < H:
                self.g[y] = [" "] * W

    def rows(self):
        return ["".join(r).rstrip() for r in self.g]


class Show:
    def __init__(self):
        self.frames = []   # (hold, rows)
        self.clock = 0     # time so far, in 1/15 s

    def add(self, canvas, hold):
        assert 0 <= hold <= 99
        self.frames.append((hold, canvas.rows()))
        self.clock += hold

    def text(self):
        out = []
        for hold, rows in self.frames:
            out.append(str(hold))
            out.extend(rows)
        return "\n".join(out) + "\n"


# --------------------------------------------------------------------------
# the title lettering: lowercase, 5 x 7 cells, drawn two characters wide

GLYPHS = {
    "k": ["#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".####"],
    "s": [".....", ".....", ".####", "#....", ".###.", "....#", "####."],
    "t": [".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "u": [".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"],
    "m": [".....", ".....", "##.#.", "#.#.#", "#.#.#", "#.#.#", "#...#"],
}


def title_cells(word, x0, y0):
    """Cells (x, y) lit by the big lettering of word, left/top at x0, y0."""
    cells = []
    for i, letter in enumerate(word):
        for gy, line in enumerate(GLYPHS[letter]):
            for gx, ch in enumerate(line):
                if ch == "#":
                    x = x0 + i * 11 + gx * 2
                    cells.append((x, y0 + gy))
    return cells


def draw_title(c, cells, ink="##", shade=":", upto=W):
    """Big letters with a shadow one step down and right; only columns < upto."""
    lit = set()
    for x, y in cells:
        lit.add((x, y))
        lit.add((x + 1, y))
    for x, y in lit:
        sx, sy = x + 1, y + 1
        if sx < upto and (sx, sy) not in lit:
            c.set(sx, sy, shade)
    for x, y in cells:
        for k in range(2):
            if x + k < upto:
                c.set(x + k, y, ink[k])


# --------------------------------------------------------------------------
# the world: stars, sun, clouds, hills, a tree, grass

rng = random.Random(1977)

STARS = [(rng.randrange(W), rng.randrange(0, 7), rng.random(), rng.choice(".+*."))
         for _ in range(38)]

GRASS_H = [rng.choice((1, 1, 2, 2, 2, 3)) for _ in range(W)]
GRASS_TIP = [rng.choice(("'", ",", "|", "|", "|")) for _ in range(W)]


def ridge_row(x):
    """Row of the far hill line at column x (7..9)."""
    v = 8 + 0.9 * math.sin(x / 7.0) + 0.7 * math.sin(x / 3.1 + 2.0)
    return max(7, min(9, int(round(v))))


def draw_ridge(c):
    for x in range(W):
        a, b = ridge_row(x), ridge_row(x + 1)
        # hide anything behind the hills
        for y in range(a + (1 if b > a else 0), H):
            c.set(x, y, " ")
        if b < a:
            c.set(x, a, "/")
        elif b > a:
            c.set(x, b, "\\")
        else:
            c.set(x, a, "_")


TREE = sprite(r"""
  .--.
 (    )
(  ..  )
 `-||-'
   ||
""")
TREE_X = 9


def draw_tree(c):
    top = ridge_row(TREE_X + 3) - 4
    c.put(TREE_X, top, TREE, solid=True)


SUN = sprite(r"""
  .-~-.
 /     \
|       |
 \     /
  '-.-'
""")
SUN_X = 58   # centre column


def draw_sun(c, top, rays=None):
    cx = SUN_X
    if rays is not None:
        marks = ("\\", "|", "/", "--", "/", "|", "\\") if rays == 0 else \
                (".", ":", ".", "- ", "'", ":", "'")
        c.put(cx - 6, top - 1, marks[0])
        c.put(cx, top - 1, marks[1])
        c.put(cx + 6, top - 1, marks[2])
        c.put(cx - 7, top + 2, marks[3][::-1])
        c.put(cx + 6, top + 2, marks[3])
        c.put(cx - 6, top + 5, marks[4])
        c.put(cx, top + 5, marks[5])
        c.put(cx + 6, top + 5, marks[6])
    c.put(cx - 4, top, SUN, solid=True)


CLOUD = sprite(r"""
   .-~~-.
.-(      )-.
'~~~~~~~~~~'
""")
CLOUD_SMALL = sprite(r"""
 .~~.
(____)
""")


def draw_stars(c, clock, fade):
    """fade 0 = full night, 1 = no stars left."""
    for x, y, keep, ch in STARS:
        if keep < fade:
            continue
        if ch in "+*" and (clock // 4 + x) % 5 == 0:
            ch = "."
        c.set(x, y, ch)


def grass_char(x, clock, gust):
    lean = math.sin(0.21 * x - 0.33 * clock) * (0.4 + gust) + 0.15 * gust
    if lean > 0.35:
        return "/"
    if lean < -0.35:
        return "\\"
    return "|"


def draw_grass(c, clock, gust=0.6, rustle=None, still=False):
    """Three rows of grass at the bottom. rustle=(x, phase) shakes a patch."""
    for x in range(W):
        ch = "|" if still else grass_char(x, clock, gust)
        h = GRASS_H[x]
        if rustle is not None and abs(x - rustle[0]) <= 3:
            ch = "/" if (x + rustle[1]) % 2 else "\\"
            h = 3
        for k in range(h):
            y = H - 1 - k
            c.set(x, y, ch)
        if h == 3 and ch == "|" and rustle is None:
            c.set(x, H - 3, GRASS_TIP[x])
    # the field floor, so row 13 always runs the whole width
    for x in range(W):
        if c.get(x, H - 1) == " ":
            c.set(x, H - 1, ",")


def world(clock, sun_top=None, rays=None, stars=None, clouds=None,
          gust=0.6, rustle=None):
    c = Canvas()
    if stars is not None:
        draw_stars(c, clock, stars)
    if sun_top is not None:
        draw_sun(c, sun_top, rays)
    for cx, cy, small in clouds or ():
        c.put(int(cx), cy, CLOUD_SMALL if small else CLOUD, solid=True)
    draw_ridge(c)
    draw_tree(c)
    draw_grass(c, clock, gust, rustle)
    return c


def caption(c, text, shown):
    """Typed caption at the top left: the first `shown` characters of text."""
    c.put(1, 0, text[:max(0, shown)], solid=True)


# --------------------------------------------------------------------------
# the birds

FLY = [
    sprite(r"""
    \\
     \\
 =<==(o>
"""),
    sprite(r"""

  _____
 =<==(o>
"""),
    sprite(r"""


 =<==(o>
    //
"""),
]

# seen from the front, hanging on the wind; head "(v)" is at column 7, row 1
HOVER = [
    sprite(r"""
\\\         ///
  \\  (v)  //
    \__|__/
     /___\
"""),
    sprite(r"""

~===__(v)__===~
       |
     /___\
"""),
    sprite(r"""

      (v)
   ___/|\___
  //  /_\  \\
"""),
]
HOVER_CYCLE = [0, 1, 2, 1]

DIVE = sprite(r"""
\\ //
 \V/
  v
""")

WREN = sprite(r"""
\
 (o>
""")
WREN_HOP = sprite(r"""
\ (o>
""")


def wren(c, x, hop=False, say=None):
    """The wren on a grass stem: tail at (x, 9), body on row 10 (row 9 when hopping)."""
    for xx in range(x - 1, x + 5):
        c.set(xx, 10, " ")
    c.set(x + 2, 11, "|")
    if hop:
        c.put(x, 9, WREN_HOP, solid=True)
    else:
        c.set(x + 2, 10, " ")
        c.put(x, 9, WREN, solid=True)
    if say:
        c.put(x + 5, 8, say)


def hover(c, x, y, step, look=None):
    """Kestrel hovering with its head at (x, y + 1) .. centre column x."""
    pic = HOVER[HOVER_CYCLE[step % 4]]
    c.put(x - 7, y, pic, solid=True)
    if look:
        c.put(x, y - 1, look)


# --------------------------------------------------------------------------
# the scenes

def scene_title(show):
    word_cells = title_cells("kestrum", 0, 2)
    sub = "a small morning, told in text and tune"
    sub_x = (W - len(sub)) // 2

    def card(upto=W, sub_shown=0, ink="##", shade=":", cells=word_cells):
        c = Canvas()
        draw_title(c, cells, ink, shade, upto)
        c.put(sub_x, 11, sub[:sub_shown])
        for x in range(min(upto, W)):
            c.set(x, 12, "_")
        return c

    show.add(Canvas(), 10)
    # a kestrel crosses the sky and leaves the name behind it
    x = -9
    step = 0
    while x < W + 2:
        c = card(upto=x + 1)
        c.put(x, 0, FLY[step % 3], solid=True)
        show.add(c, 1)
        x += 4
        step += 1
    show.add(card(), 8)
    # the line below is typed in bursts: most steps are composed instantly
    for n in range(1, len(sub) + 1):
        show.add(card(sub_shown=n), 1 if n % 4 == 0 or n == len(sub) else 0)
    show.add(card(sub_shown=len(sub)), 45)
    # the letters crumble away
    order = sorted(word_cells, key=lambda p: rng.random())
    parts = len(order)
    for k, (ink, shade) in enumerate((("##", ":"), ("::", "."), ("..", " "))):
        for half in (0, 1):
            gone = order[: parts * half // 2]
            keep = order[parts * half // 2:]
            c = Canvas()
            draw_title(c, keep, ink, shade)
            nxt = ("::", ".") if k == 0 else ("..", " ") if k == 1 else ("  ", " ")
            draw_title(c, gone, nxt[0], nxt[1])
            if k < 2:
                c.put(sub_x, 11, sub)
            show.add(c, 2)
    show.add(Canvas(), 6)


def scene_dawn(show):
    text = "first light over the long field."
    # night: hills in starlight
    for _ in range(6):
        c = world(show.clock, stars=0.0, gust=0.2)
        show.add(c, 4)
    # the sun comes up behind the hills
    top = 9
    frame = 0
    while top >= 1:
        for sub in range(4):
            fade = min(1.0, (9 - top + sub / 4) / 7.5)
            c = world(show.clock, sun_top=top, stars=fade, gust=0.25)
            caption(c, text, frame * 2 - 6)
            show.add(c, 2)
            frame += 1
        top -= 1
    # risen: the rays wake up
    for i in range(8):
        c = world(show.clock, sun_top=1, rays=i % 2, gust=0.3)
        caption(c, text, len(text))
        show.add(c, 4)


def drift(clock, start):
    """Positions of the clouds at a given time."""
    return [(start - 9 + clock / 9.0, 2, False), (start + 20 + clock / 13.0, 4, True)]


def scene_wind(show, t0):
    text = "the wind combs the grass."
    for i in range(26):
        clouds = drift(show.clock - t0, -6)
        c = world(show.clock, sun_top=1, rays=(i // 3) % 2, clouds=clouds,
                  gust=0.4 + 0.5 * math.sin(i / 8.0) ** 2)
        caption(c, text, i * 2)
        show.add(c, 2)


def scene_kestrel(show, t0):
    hx, hy = 34, 2          # where it hangs: head column, sprite top
    look_x = 41              # column of the patch of grass that moves
    text1 = "a kestrel hangs on the wind..."
    text2 = "...something stirs below."

    def base(i, rays=None, rustle=None, gust=0.6):
        clouds = drift(show.clock - t0, -6)
        return world(show.clock, sun_top=1, rays=rays if rays is not None else (i // 3) % 2,
                     clouds=clouds, gust=gust, rustle=rustle)

    # it flies in from the left
    x = -9
    i = 0
    while x < hx - 4:
        c = base(i)
        c.put(x, 1, FLY[i % 3], solid=True)
        caption(c, "", 0)
        show.add(c, 2)
        x += 2
        i += 1
    # turns into the wind and hangs there, head still, wings busy
    for s in range(48):
        c = base(s)
        hover(c, hx, hy, s)
        caption(c, text1, s - 4)
        show.add(c, 1)
    # a rustle: it leans and looks
    for s in range(16):
        c = base(s, rustle=(look_x, s))
        hover(c, hx, hy, s, look="!" if s >= 4 else None)
        caption(c, text2, s * 3)
        show.add(c, 2)
    # it shifts over the spot
    for s, x in enumerate(range(hx, look_x + 1)):
        c = base(s, rustle=(look_x, s))
        hover(c, x, hy, s, look="!")
        caption(c, text2, len(text2))
        show.add(c, 1)
    # wings fold
    c = base(0, rustle=(look_x, 0))
    c.put(look_x - 2, hy + 1, DIVE, solid=True)
    show.add(c, 3)
    # the stoop: fast, with a streak behind it
    for k, y in enumerate((3, 5, 7, 8)):
        c = base(k, rustle=(look_x, k))
        for yy in range(hy, y):
            c.set(look_x, yy, ":" if (y - yy) > 2 else "|")
        c.put(look_x - 2, y, DIVE, solid=True)
        show.add(c, 1)
    # strike: one flash composed and gone, then the spray of grass
    c = Canvas()
    for y in range(H):
        for x in range(look_x - 14, look_x + 15):
            d = abs(x - look_x) / 2.0 + abs(y - 10)
            if d < 6 and (x + y) % 2 == 0:
                c.set(x, y, "*" if d < 3 else ".")
    show.add(c, 0)
    spray = [(-3, -1, "'"), (3, -1, "`"), (-5, -2, ","), (5, -2, "'"), (-2, -3, "."),
             (2, -3, "."), (-7, 0, "-"), (7, 0, "-"), (0, -4, "'"), (-4, -4, "`")]
    for k in range(6):
        c = base(k, gust=0.9)
        for dx, dy, ch in spray:
            x = look_x + dx * (1 + k) // 2
            y = 10 + dy * (1 + k) // 3 + (k * k) // 6
            c.set(x, y, ch)
        if k >= 3:
            hover(c, look_x, 8, k)
        else:
            c.put(look_x - 2, 9, DIVE, solid=True)
        show.add(c, 2)
    return look_x


def scene_wren(show, t0, kx):
    text = "...only a wren. it scolds: tsik! tsik!"
    wx = kx + 8
    y = 8
    s = 0
    # the kestrel climbs back with empty feet; the wren pops up on a stem
    while y > 2:
        c = world(show.clock, sun_top=1, rays=(s // 3) % 2, clouds=drift(show.clock - t0, -6))
        hover(c, kx, y, s)
        if s >= 4:
            wren(c, wx, hop=s % 8 >= 6)
        if s >= 8:
            caption(c, text, (s - 8) * 2)
        show.add(c, 1)
        s += 1
        if s % 2 == 0:
            y -= 1
    # the wren scolds; the kestrel stares at it
    for k in range(30):
        c = world(show.clock, sun_top=1, rays=(k // 3) % 2, clouds=drift(show.clock - t0, -6))
        hover(c, kx, 2, k, look="?" if k >= 6 else None)
        hopping = k in (10, 11, 20, 21)
        wren(c, wx, hop=hopping, say="tsik!" if 3 <= k < 12 or 17 <= k < 26 else None)
        caption(c, text, 20 + k * 2)
        show.add(c, 2)
    return wx


def scene_away(show, t0, kx, wx):
    text = "and the kestrel rides off into the morning."
    # path toward the sun, from big to small
    steps = 34
    for k in range(steps):
        c = world(show.clock, sun_top=1, rays=(k // 3) % 2, clouds=drift(show.clock - t0, -6))
        f = k / (steps - 1)
        x = (kx - 7) + f * (SUN_X + 8 - (kx - 7))
        y = 2.0 - 1.5 * math.sin(f * math.pi)
        if f < 0.45:
            c.put(int(x), int(round(y)), FLY[k % 3], solid=True)
        elif f < 0.7:
            c.put(int(x) + 4, int(round(y)) + 2, "\\v/" if k % 2 else "-v-", solid=True)
        elif f < 0.9:
            c.put(int(x) + 5, int(round(y)) + 2, "v" if k % 2 else "~")
        elif f < 0.98:
            c.put(int(x) + 5, int(round(y)) + 1, ".")
        wren(c, wx, hop=k % 10 == 0)
        caption(c, text, k * 2)
        show.add(c, 2)
    # the field again, the wren keeps its stem
    for k in range(18):
        c = world(show.clock, sun_top=1, rays=(k // 3) % 2, clouds=drift(show.clock - t0, -6),
                  gust=0.4 + 0.4 * math.sin(k / 5.0) ** 2)
        wren(c, wx, hop=k in (6, 7), say="tsik." if 8 <= k < 14 else None)
        caption(c, text, len(text))
        show.add(c, 2)
    # curtain: the picture is wiped from the top down
    for r in range(H + 1):
        c = world(show.clock, sun_top=1, rays=0, clouds=drift(show.clock - t0, -6))
        wren(c, wx)
        caption(c, text, len(text))
        c.clear_rows(range(r))
        if r < H:
            c.put(0, r, "-" * W)
        show.add(c, 1)


def scene_end(show):
    def card(step, lines_shown=3):
        c = Canvas()
        hover(c, 38, 1, step)
        words = ["k  e  s  t  r  u  m", "~ the end ~",
                 "frames and tune made for this show"]
        for i, w in enumerate(words[:lines_shown]):
            c.put((W - len(w)) // 2, 6 + 2 * i, w)
        for x in range(W):
            c.set(x, H - 1, "|" if x % 3 else ",")
        return c

    for n in range(4):
        show.add(card(n, n), 8 if n else 4)
    for s in range(16):
        show.add(card(s), 1)
    show.add(card(1), 50)
    # the words go first, the grass last
    c = Canvas()
    for x in range(W):
        c.set(x, H - 1, "|" if x % 3 else ",")
    show.add(c, 12)


# --------------------------------------------------------------------------
# checking

def check(text):
    data = text.encode("ascii")
    lines = text.split("\n")
    assert lines[-1] == "", "must end with a line end"
    lines = lines[:-1]
    assert len(lines) % 14 == 0, len(lines)
    total = 0
    for i in range(0, len(lines), 14):
        count = lines[i]
        assert 1 <= len(count) <= 2 and count.isdigit(), (i, count)
        total += int(count)
        for row in lines[i + 1:i + 14]:
            assert len(row) <= W, (i, row)
            assert all(32 <= ord(ch) <= 126 for ch in row), (i, row)
    # the last frame's 14th line is followed by its LF and nothing else
    assert text.count("\n") == len(lines)
    return len(lines) // 14, total


def main():
    show = Show()
    scene_title(show)
    scene_dawn(show)
    t0 = show.clock
    scene_wind(show, t0)
    kx = scene_kestrel(show, t0)
    wx = scene_wren(show, t0, kx)
    scene_away(show, t0, kx, wx)
    scene_end(show)

    text = show.text()
    frames, total = check(text)
    assert total / FPS >= 30, total
    assert any(len(r) == W for _, rows in show.frames for r in rows), "use the full width"
    assert any(rows[H - 1] for _, rows in show.frames), "use the bottom row"
    holds = {h for h, _ in show.frames}
    assert 0 in holds and max(holds) >= 30

    out = sys.argv[1] if len(sys.argv) > 1 else \
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "frames.txt")
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    print("%s: %d frames, %.1f s" % (out, frames, total / FPS))


if __name__ == "__main__":
    main()
