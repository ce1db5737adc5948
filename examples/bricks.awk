# Draws a 128 x 128 picture of red bricks in grey mortar as a 24-bit BMP file on
# standard output (run with LC_ALL=C, so that every byte is written as it is).
function le(v, n,   i) { for (i = 0; i < n; i++) { printf "%c", v % 256; v = int(v / 256) } }
BEGIN {
  w = 128; h = 128; row = w * 3; size = row * h
  printf "BM"; le(54 + size, 4); le(0, 4); le(54, 4)
  le(40, 4); le(w, 4); le(h, 4); le(1, 2); le(24, 2); le(0, 4); le(size, 4); le(2835, 4); le(2835, 4); le(0, 4); le(0, 4)
  srand(7)
  for (y = 0; y < h; y++) {            # BMP rows run from the bottom up
    course = int(y / 16); shift = (course % 2) * 16
    for (x = 0; x < w; x++) {
      mortar = (y % 16) < 2 || ((x + shift) % 32) < 2
      n = int(rand() * 24)
      if (mortar) { r = 170 + n; g = 165 + n; b = 155 + n }
      else { tone = ((int((x + shift) / 32) + course) % 3) * 14; r = 150 + tone + n; g = 60 + tone / 2 + n / 2; b = 40 + n / 2 }
      printf "%c%c%c", b, g, r
    }
  }
}
