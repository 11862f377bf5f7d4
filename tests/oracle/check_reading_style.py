#!/usr/bin/env python3
"""Checks the reading styles of vorlin-convert's HTML pages and reading PDFs
from what the reader is promised, with none of the engine's code:

- the HTML page's style sheet, read in cascade order (later rules win, the
  dark-theme rules applied as a browser in dark mode would), gives the text
  size, page colour, text colour and spacing of each setting: the WCAG 2.1
  1.4.12 values for "amplio" (line height 1.5, paragraph spacing 2, letter
  spacing 0.12, word spacing 0.16), more of each for "muy-amplio" with lines
  at 1.8 or more, sizes up by a quarter and a half;
- every page colour is the stated warm colour, and the text on it has a
  contrast of 7:1 or more (WCAG's formula), in both themes;
- the reading PDF, drawn by pdftoppm, has the page colour at its corner and
  text whose darkest ink has that contrast; pdftotext -bbox finds every word
  of the source, word gaps that grow from "normal" to "amplio" to
  "muy-amplio", and a line pitch of 1.5 (1.8) times the text size or more.

    check_reading_style.py --convert PATH/vorlin-convert
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

from lxml import etree

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

TEXT = ("Había una vez un lector que quería leer con calma las palabras largas y cortas de este párrafo, "
        "una tras otra, sin prisa y sin perder el hilo de la historia que le contaban.\n"
        "El segundo párrafo sigue con más palabras, para que las líneas se repitan y se pueda medir la "
        "distancia entre ellas y entre las palabras de cada una.\n")

# The stated page colours.
PAGES = {"blanco": "#ffffff", "crema": "#fafac8", "melocoton": "#edd1b0", "naranja": "#eddd6e",
         "amarillo": "#f8fd89"}
SIZES = {"normal": 1.0, "grande": 1.25, "muy-grande": 1.5}


def luminance(hex_colour):
    """WCAG 2.1 relative luminance of "#rrggbb"."""
    channels = [int(hex_colour[i:i + 2], 16) / 255 for i in (1, 3, 5)]
    linear = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def colour(value):
    value = value.strip().lower()
    if re.fullmatch(r"#[0-9a-f]{3}", value):
        value = "#" + "".join(c * 2 for c in value[1:])
    return value


# --- The HTML page's style, as a browser cascades it --------------------------

def declarations(body):
    result = {}
    for part in body.split(";"):
        if ":" in part:
            name, value = part.split(":", 1)
            result[name.strip().lower()] = value.strip()
    return result


def rules(css, dark):
    """(selectors, declarations) in source order; @media rules only where the
    reader's theme matches."""
    out = []
    at = 0
    while at < len(css):
        brace = css.find("{", at)
        if brace < 0:
            break
        head = css[at:brace].strip()
        if head.startswith("@media"):
            depth, end = 1, brace + 1
            while depth and end < len(css):
                depth += {"{": 1, "}": -1}.get(css[end], 0)
                end += 1
            if ("dark" in head) == dark:
                out += rules(css[brace + 1:end - 1], dark)
            at = end
            continue
        close = css.find("}", brace)
        out.append(([s.strip() for s in head.split(",")], declarations(css[brace + 1:close])))
        at = close + 1
    return out


def computed(page, element, dark):
    """The declarations that reach `element` (a simple type selector) from the
    page's style sheets, the last one winning."""
    tree = etree.fromstring(page, etree.HTMLParser())
    css = "".join(style.text or "" for style in tree.iter("style"))
    value = {}
    for selectors, found in rules(css, dark):
        if element in selectors:
            value.update(found)
    return value


def font_px(body):
    if "font-size" in body:
        return float(body["font-size"].removesuffix("px"))
    shorthand = re.match(r"([\d.]+)px(?:/([\d.]+))?", body.get("font", ""))
    return float(shorthand.group(1))


def line_height(body, p):
    if "line-height" in p:
        return float(p["line-height"])
    shorthand = re.match(r"([\d.]+)px/([\d.]+)", body.get("font", ""))
    return float(shorthand.group(2))


def em(value, default=0.0):
    if value is None or value in ("normal", "0"):
        return default
    return float(value.removesuffix("em"))


def check_html(exe, source, findings):
    for spacing in ("normal", "amplio", "muy-amplio"):
        for background, page_colour in PAGES.items():
            for size, factor in SIZES.items():
                options = (f"--espaciado={spacing}", f"--fondo={background}", f"--tamano={size}")
                done = common.convert(exe, source, ".html", options=options)
                name = " ".join(options)
                if done.returncode != 0 or done.output is None:
                    findings.add(f"{name}: not converted ({done.stderr.strip()})")
                    continue
                for dark in (False, True):
                    body = computed(done.output, "body", dark)
                    p = computed(done.output, "p", dark)
                    theme = "dark" if dark else "light"
                    px = font_px(body)
                    if abs(px - 18 * factor) > 0.01:
                        findings.add(f"{name} ({theme}): text of {px}px, not {18 * factor}")
                    shown = colour(body.get("background", "#fff"))
                    if background != "blanco" or not dark:
                        if shown != page_colour:
                            findings.add(f"{name} ({theme}): page {shown}, not {page_colour}")
                    text = colour(body.get("color", "#000"))
                    if contrast(text, shown) < 7:
                        findings.add(f"{name} ({theme}): contrast {contrast(text, shown):.2f} of {text} on {shown}")
                    letter, word = em(p.get("letter-spacing")), em(p.get("word-spacing"))
                    line = line_height(body, p)
                    margin = p.get("margin", "").split()
                    after = em(margin[2]) if len(margin) >= 3 else None
                    if spacing == "normal":
                        if letter or word or "margin" in p:
                            findings.add(f"{name}: normal spacing changed ({p})")
                    else:
                        least = {"amplio": (0.12, 0.16, 1.5), "muy-amplio": (0.18, 0.16, 1.8)}[spacing]
                        if letter < least[0] or word < least[1] or line < least[2] or after is None or after < 2:
                            findings.add(f"{name}: spacing letter {letter} word {word} line {line} after {after}")
                        if spacing == "muy-amplio" and word <= letter * 0.99:
                            findings.add(f"{name}: words no further apart than letters ({word} / {letter})")


# --- The reading PDF, as other programs read it --------------------------------

def ppm(path):
    data = open(path, "rb").read()
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    width, height = int(match.group(1)), int(match.group(2))
    return width, height, data[match.end():]


def pdf_words(path):
    xml = subprocess.run(["pdftotext", "-bbox", path, "-"], capture_output=True, check=True).stdout
    tree = etree.fromstring(xml, etree.HTMLParser(encoding="utf-8"))
    words = []
    for word in tree.iter("word"):
        words.append((word.text or "", *(float(word.get(k)) for k in ("xmin", "ymin", "xmax", "ymax"))))
    return words


def measures(words):
    """The median gap between words of one line, the median pitch from one
    line to the next within a paragraph, and the median word height."""
    lines = {}
    for text, x0, y0, x1, y1 in words:
        lines.setdefault(round(y1, 1), []).append((x0, x1))
    gaps = []
    for placed in lines.values():
        placed.sort()
        gaps += [b[0] - a[1] for a, b in zip(placed, placed[1:])]
    bottoms = sorted(lines)
    pitches = [b - a for a, b in zip(bottoms, bottoms[1:])]
    height = statistics.median(y1 - y0 for _, _, y0, _, y1 in words)
    # The smaller pitches are those within paragraphs.
    pitches.sort()
    return statistics.median(gaps), statistics.median(pitches[: max(1, len(pitches) // 2)]), height


def check_pdf(exe, source, findings):
    expected = TEXT.split()
    seen = {}
    with tempfile.TemporaryDirectory(prefix="vorlin-style-") as folder:
        for spacing in ("normal", "amplio", "muy-amplio"):
            for background in ("blanco", "melocoton", "amarillo"):
                for size in ("normal", "grande", "muy-grande"):
                    options = (f"--espaciado={spacing}", f"--fondo={background}", f"--tamano={size}")
                    name = " ".join(options)
                    keep = os.path.join(folder, f"{spacing}-{background}-{size}")
                    os.mkdir(keep)
                    done = common.convert(exe, source, ".pdf", options=options, keep=keep)
                    pdf = os.path.join(keep, "result.pdf")
                    if done.returncode != 0 or not os.path.exists(pdf):
                        findings.add(f"{name}: not converted ({done.stderr.strip()})")
                        continue
                    words = pdf_words(pdf)
                    found = [w[0] for w in words if not w[0].isdigit()]
                    if found != expected:
                        findings.add(f"{name}: words {common.show(' '.join(found))}")
                    gap, pitch, height = measures([w for w in words if not w[0].isdigit()])
                    seen[(spacing, background, size)] = (gap, pitch, height)
                    subprocess.run(["pdftoppm", "-r", "72", "-f", "1", "-l", "1", pdf, os.path.join(keep, "page")],
                                   check=True)
                    width, _, pixels = ppm(os.path.join(keep, "page-1.ppm"))
                    corner = "#%02x%02x%02x" % tuple(pixels[3 * (5 * width + 5): 3 * (5 * width + 5) + 3])
                    if corner != PAGES[background]:
                        findings.add(f"{name}: page drawn {corner}, not {PAGES[background]}")
                    darkest = min(range(0, len(pixels), 3), key=lambda i: sum(pixels[i:i + 3]))
                    ink = "#%02x%02x%02x" % tuple(pixels[darkest:darkest + 3])
                    if contrast(ink, PAGES[background]) < 7:
                        findings.add(f"{name}: ink {ink} on {PAGES[background]}: {contrast(ink, PAGES[background]):.2f}")
        for background in ("blanco", "melocoton", "amarillo"):
            for size, factor in (("normal", 1.0), ("grande", 1.25), ("muy-grande", 1.5)):
                key = lambda spacing: (spacing, background, size)  # noqa: E731
                if not all(key(s) in seen for s in ("normal", "amplio", "muy-amplio")):
                    continue
                normal, wide, wider = (seen[key(s)] for s in ("normal", "amplio", "muy-amplio"))
                if not normal[0] < wide[0] < wider[0]:
                    findings.add(f"{background} {size}: word gaps {normal[0]:.2f} {wide[0]:.2f} {wider[0]:.2f} "
                                 "do not grow")
                # Word heights are about 1.16 text sizes (DejaVu's ascent and
                # descent); the text size is 11 pt times the factor.
                text_size = 11 * factor
                base = seen.get(("normal", background, "normal"))
                if size != "normal" and base and abs(normal[2] / base[2] - factor) > 0.05:
                    findings.add(f"{background} {size}: text {normal[2] / base[2]:.2f}, not {factor} times as large")
                for name, (_, pitch, _), least in (("amplio", wide, 1.5), ("muy-amplio", wider, 1.8)):
                    # Positions in the file are rounded: a tenth of a point.
                    if pitch < least * text_size - 0.1:
                        findings.add(f"{name} {background} {size}: line pitch {pitch:.2f} under {least} x {text_size}")
                if wider[1] <= normal[1]:
                    findings.add(f"{background} {size}: muy-amplio lines no further apart than normal ones")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--convert", required=True)
    arguments = parser.parse_args()
    for background, page in PAGES.items():
        if contrast("#000000", page) < 7:
            print(f"{background}: even black text is under 7:1", file=sys.stderr)
            return 1
    findings = common.Findings()
    with tempfile.TemporaryDirectory(prefix="vorlin-style-source-") as folder:
        source = os.path.join(folder, "lectura.txt")
        with open(source, "w", encoding="utf-8") as f:
            f.write(TEXT)
        check_html(arguments.convert, source, findings)
        check_pdf(arguments.convert, source, findings)
    if findings:
        print(f"{len(findings)} fault(s):\n{findings.summary()}", file=sys.stderr)
        return 1
    print("reading styles: HTML and PDF as stated")
    return 0


if __name__ == "__main__":
    sys.exit(main())
